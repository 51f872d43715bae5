/*
 * Holds the probe and logging helpers that installUtilsHooks plugs into the specifier, endpoint
 * and message layers. echoRequest takes the probe lock, checks the process-wide stream, builds one
 * ping message and hands it to sendEcho for each target, which writes it and waits for the
 * matching answer; the probe lock is held until every target is done. logText turns a message into
 * a Log message written to the main endpoint's own mailslot, then passes the original to
 * forwardMessage. forwardMessage hands a diagnostic tree to the handler registered under a key. A
 * thread-local flag keeps logging from logging its own messages.
 */
#include "vorteltalk/utils/vt_utils.h"

#include <cstring>
#include <ctime>

#include "vorteltalk/connectors/vorteltalk_connector.h"
#include "vorteltalk/endpoint/endpoint_services.h"
#include "vorteltalk/endpoint/private_data.h"
#include "vorteltalk/endpoint/vorteltalk_context.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/specifier/specifier_services.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace QvObjects::VortelTalkUtils {
namespace {

// A log message must not log itself; per thread, so that another thread's
// events are still logged meanwhile.
thread_local bool insideLog = false;

// A specifier asks whether its application is busy through here.
bool answersBusy(const char* target) {
  // Sends a STATUS request with a one-second wait; anything other than the exact answer BUSY,
  // including timeouts and errors, counts as not busy.
  QoString answer;
  echoRequest(answer, target, true, "STATUS", makeRandomNumber(), 1, nullptr, nullptr);
  return answer == "BUSY";
}

}  // namespace

void installUtilsHooks() {
  VortelTalkData::setMessageEventReporters(&logText, &forwardMessage);
  specifierServices().isBusy = &answersBusy;
  endpointServices().echoRequest = &echoRequest;
}

void Timer::start() { start_ = getMonotonicMs(); }

// Milliseconds on the monotonic clock since the last start, as a double so sendEcho can compare it
// with a limit in milliseconds.
double Timer::elapsed() const { return getMonotonicMs() - start_; }

void appendLongHeader(const char* name, int64_t value, Message* message) {
  if (name == nullptr || *name == '\0' || message == nullptr) return;
  QoString text;
  // Only the low 32 bits are kept, written as a signed number: 0x100000005 gives "5" and
  // 0xFFFFFFFF gives "-1".
  text.appendSigned(static_cast<int32_t>(static_cast<uint32_t>(value & 0xFFFFFFFF)));
  message->setHeader(name, text.c_str());
}

// Appends to out without clearing it and returns out's whole size, so entries already there are
// counted too.
int tokenize(const char* text, std::vector<QoString>& out) {
  static const char* const kSeparators = " =;\"':";
  if (text != nullptr) {
    const char* p = text;
    while (*p != '\0') {
      // Runs of separators are skipped, so "a=b; 'c'" yields "a", "b" and "c" and never an empty
      // token; n is 0 only once the text is used up.
      p += std::strspn(p, kSeparators);
      const size_t n = std::strcspn(p, kSeparators);
      if (n == 0) break;
      out.emplace_back(p, static_cast<int>(n));
      p += n;
    }
  }
  return static_cast<int>(out.size());
}

void logText(const char* reason, const Message* message, int flags) {
  if (message == nullptr || insideLog) return;
  // Messages of type Log are skipped so that a log message never logs another; messages for which
  // isEmptyQuorvel is true are skipped as well.
  if (message->isEmptyQuorvel() || message->type == "Log") return;
  VortelTalkContext* context = VortelTalkContext::get();
  if (context == nullptr || !context->getLogging()) return;
  QoString text;
  // A message typed "VortelTalkUtils::logText" has its body logged as it stands; any other is
  // dumped, with its body only when flags has kLogWithBody.
  if (message->type == "VortelTalkUtils::logText") text = message->body;
  else message->dump(reason, text, (flags & kLogWithBody) != 0);
  // The main core is retained for the rest of the call; without one there is no specifier to
  // address the log to.
  VortelTalkData::CoreRef main(context->retainMainCore());
  if (!main) return;
  // Set only once the log will really be built and sent; no return follows, so the reset at the
  // end always runs.
  insideLog = true;
  Message log;
  const QoString own = main->getSpecifier();
  log.target = own;
  log.sender = own;
  log.timeout = 0;
  log.type = "Log";
  log.body = text;
  const auto add = [&log](const char* name, const QoString& value) { log.setHeader(name, value.c_str()); };
  QoString number;
  if (reason != nullptr && *reason != '\0') add("Reason", QoString(reason));
  add("Target", message->target);
  add("Sender", message->sender);
  add("Type", message->type);
  add("Serial Number", number.appendNumber(message->serialNumber));
  number = "";
  // Timestamp and timeout are cut to their low 32 bits and written signed, as appendLongHeader
  // does.
  add("Timestamp", number.appendSigned(static_cast<int32_t>(message->timestamp & 0xFFFFFFFF)));
  number = "";
  add("Timeout", number.appendSigned(static_cast<int32_t>(message->timeout & 0xFFFFFFFF)));
  const int serials[] = {message->receivedSerial, message->resultSerial, message->errorSerial};
  const char* serialNames[] = {"Received", "Result", "Error"};
  for (int i = 0; i < 3; ++i) {
    // -1 marks a serial the message does not carry, and no header is added for it.
    if (serials[i] == -1) continue;
    number = "";
    add(serialNames[i], number.appendNumber(static_cast<uint32_t>(serials[i])));
  }
  // The message's own headers are copied with a "Header_" prefix, so "Host" becomes "Header_Host"
  // and cannot clash with the fields set above.
  for (const MessageHeader* h = message->firstHeader(); h != nullptr; h = h->next) {
    add(QoString("Header_").append(h->name).c_str(), h->value);
  }
  log.serialNumber = context->nextSerialNumber();
  QoString wire;
  // The stream lock covers both fetching and writing, so openPingStream and deleteProcessStream
  // cannot replace the stream in between.
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  if (stream != nullptr && log.toString(wire)) stream->write(own.c_str(), wire);
  unlockProcessStream();
  QoString path("/log/");
  path.append(own);
  // The original message, not the log, goes on to any FWDLOGS handler, under "/log/" plus the own
  // specifier.
  forwardMessage(message, "FWDLOGS", path.c_str(), reason);
  insideLog = false;
}

// Returns true only when a handler registered under key with serial -1 handled the event and
// returned 0.
bool forwardMessage(const Message* message, const char* key, const char* path, const char* reason) {
  if (message == nullptr || key == nullptr) return false;
  if (message->type == "Debug" || message->type == "Log" || (message->type == "Quorvel" && message->body.isEmpty())) {
    return false;
  }
  VortelTalkContext* context = VortelTalkContext::get();
  if (context == nullptr) return false;
  VortelTalkData::CoreRef main(context->retainMainCore());
  if (!main) return false;
  VortelTalk::MsgHandler* handler = main->findHandler(key, -1, nullptr);
  // The found handler must have exactly this type and serial -1; any other handler is not used.
  if (handler == nullptr || handler->getType() != key || handler->getSerial() != -1) return false;
  // Retained while it handles the event and released on every path after it, including a thrown
  // exception.
  handler->retain();
  Message event;
  event.setHeader("MsgRoot", path);
  QoString tree;
  message->getDiagnostics(tree, path);
  // With a reason, one more line is added to the tree: path "/log/app" and serial 7 give
  // "/log/app/msg7;1;msg[<time>];<reason>;".
  if (reason != nullptr && *reason != '\0') {
    tree.append(path).append("/msg").appendNumber(message->serialNumber).append(";1;msg[");
    tree.append(timeText(message->timestamp)).append("];").append(reason).append(";\n");
  }
  event.body = tree;
  int result = -1;
  // Any exception from the handler becomes kHandlerExceptionCode, so it never escapes into the
  // caller.
  try {
    result = handler->handle(0, &event, nullptr);
  } catch (...) {
    result = VortelTalkData::PrivateData::kHandlerExceptionCode;
  }
  handler->release();
  return result == 0;
}

// out is overwritten for each target, so after several targets it holds only the last one's
// result; count, when given, counts the targets whose result is not one of the four failure words.
void echoRequest(QoString& out, const char* target, bool request, const char* key, uint32_t serial, int64_t seconds,
                 const char* body, int* count) {
  if (count != nullptr) *count = 0;
  out = "";
  // One probe at a time; the stream stays ours until the answer is in.
  lockProbes();
  lockProcessStream();
  InterAppStream* stream = getProcessStream();
  const bool open = stream != nullptr && stream->isOpen();
  unlockProcessStream();
  // Without an open stream no probe can be sent: out stays empty and the probe lock is given back.
  if (!open) {
    unlockProbes();
    return;
  }
  Message message;
  message.sender = stream->getName();
  message.type = "ping";
  message.serialNumber = serial;
  message.timeout = seconds;
  const bool emptyKey = key == nullptr || *key == '\0';
  // A request, or any probe without a key, carries ECHO_REQUEST; only a response with a key
  // carries ECHO_RESPONSE. The header's value is the key, or empty.
  message.setHeader(request || emptyKey ? "ECHO_REQUEST" : "ECHO_RESPONSE", emptyKey ? "" : key);
  if (body != nullptr && *body != '\0') message.body = body;
  QoVector<QoString> targets;
  // allRunningApps expands to every specifier the connector lists; with no connector there are no
  // targets, and out stays empty.
  if (target != nullptr && std::strcmp(target, "allRunningApps") == 0) {
    if (const ConnectorRef connector = getConnector()) {
      const int apps = connector->count();
      for (int i = 0; i < apps; ++i) targets.push(new QoString(connector->specifierAt(i)));
    }
  } else {
    targets.push(new QoString(target != nullptr ? target : ""));
  }
  for (int i = 0; i < targets.count(); ++i) {
    // Each target is turned into its thread endpoint's name; a target that cannot be turned gives
    // INVALIDSPEC and is not sent.
    const QoString name = makeThreadEndpointName(targets.at(i)->c_str());
    if (name.isEmpty()) {
      out = "INVALIDSPEC";
    } else {
      message.target = name;
      sendEcho(message, stream, out);
    }
    if (count != nullptr && out != "UNDEFINED" && out != "ISNOTINSTALLED" && out != "ISNOTRUNNING" &&
        out != "MSGTOSTRINGERROR") {
      ++*count;
    }
  }
  while (targets.count() > 0) delete targets.removeAt(targets.count() - 1);
  unlockProbes();
}

void sendEcho(Message& message, InterAppStream* stream, QoString& out) {
  // A probe addressed to its own sender is never written.
  if (message.sender == message.target) {
    out = "UNDEFINED";
    return;
  }
  QoString text;
  if (!message.toString(text)) {
    out = "MSGTOSTRINGERROR";
    return;
  }
  // Nobody reads the target's mailslot, so the specifier, looked up without its group, decides
  // between not running and not installed.
  if (stream->isNameFree(message.target.c_str())) {
    const Specifier installed(message.target.c_str(), true);
    Specifier withoutGroup(installed);
    withoutGroup.setGroup("");
    out = withoutGroup.isInstalled() ? "ISNOTRUNNING" : "ISNOTINSTALLED";
    return;
  }
  // Answers left over from an earlier probe are not ours.
  while (stream->readMessage()) {
  }
  while (!stream->isEmpty()) stream->takeText();
  Timer timer;
  timer.start();
  bool written = stream->write(message.target.c_str(), text);
  out = written ? "NOERROR" : "UNDEFINED";
  // With a timeout of 0 or less, the result only tells whether the write went through.
  if (message.timeout <= 0) return;
  // The timeout is in seconds: 2 gives a limit of 2000 ms, which covers retried writes and waiting
  // together.
  const double limit = static_cast<double>(message.timeout) * 1000.0;
  while (timer.elapsed() < limit) {
    if (!written) {
      // The reader's queue may be full: try again a little later.
      sleepMs(10);
      written = stream->write(message.target.c_str(), text);
      continue;
    }
    // The wait is the time left plus 1 ms, so a remainder below 1 ms, which casts to 0, still
    // waits: 0.4 ms left gives a wait of 1.
    const int left = static_cast<int>(limit - timer.elapsed()) + 1;
    if (!stream->readMessageWaiting(left)) continue;
    // Everything queued is read before answers are matched, so an answer behind another datagram
    // is still found.
    while (stream->readMessage()) {
    }
    while (!stream->isEmpty()) {
      const QoString datagram = stream->takeText();
      Message answer;
      answer.fromString(datagram.c_str());
      // Only the answer of the asked thread to this very probe counts.
      if (answer.type != "ping" || answer.serialNumber != message.serialNumber || answer.sender != message.target) {
        continue;
      }
      // When verification is on, an answer the message layer rejects is ignored, like an answer
      // from anyone else.
      if (VortelTalkData::MessageGlobals::verifyEnabled() && answer.isRejected()) continue;
      const QoString value = answer.getHeader("ECHO_REQUEST");
      // The result is the ECHO_REQUEST header, or the answer's body when that header says SEE
      // BODY.
      out = value == "SEE BODY" ? answer.body : value;
      return;
    }
  }
  // The probe was never written within the limit, which gives UNDEFINED, the same as a failed
  // write without a timeout.
  if (!written) {
    out = "UNDEFINED";
    return;
  }
  // The probe was written, but no matching answer came in time.
  out = "Timeout";
}

}  // namespace QvObjects::VortelTalkUtils
