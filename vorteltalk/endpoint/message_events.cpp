/*
 * Keeps the process-wide message logger and forwarder in atomics, so they can be installed on one
 * thread and called on another. Each report loads its hook once per call; with no hook set, a log
 * does nothing and a forward returns false.
 */
#include "vorteltalk/endpoint/message_events.h"

#include <atomic>

namespace QvObjects::VortelTalkData {
namespace {

std::atomic<MessageLogger> logger{nullptr};
std::atomic<MessageForwarder> forwarder{nullptr};

}  // namespace

// Either hook may be null, which turns that report off.
void setMessageEventReporters(MessageLogger log, MessageForwarder forward) {
  logger = log;
  forwarder = forward;
}

MessageLogger messageLogger() { return logger.load(); }

MessageForwarder messageForwarder() { return forwarder.load(); }

void logMessageEvent(const char* reason, const Message* message, int flags) {
  if (const MessageLogger log = logger.load()) log(reason, message, flags);
}

bool forwardMessageEvent(const Message* message, const char* key, const char* path, const char* reason) {
  const MessageForwarder forward = forwarder.load();
  return forward != nullptr && forward(message, key, path, reason);
}

}  // namespace QvObjects::VortelTalkData
