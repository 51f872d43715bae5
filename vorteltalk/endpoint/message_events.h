// What the endpoints and the context report about messages as they pass: the
// message log and the forward handlers of the main endpoint belong to the
// utilities above, which install the two reporters when the library starts.
// Without them nothing is logged or forwarded.
#pragma once

#include "vorteltalk/message/message.h"

namespace QvObjects {

namespace VortelTalkUtils {
// Flags of logText.
constexpr int kLogWithoutBody = 0;
constexpr int kLogWithBody = 1;
}  // namespace VortelTalkUtils

namespace VortelTalkData {

using MessageLogger = void (*)(const char* reason, const Message* message, int flags);
using MessageForwarder = bool (*)(const Message* message, const char* key, const char* path, const char* reason);
void setMessageEventReporters(MessageLogger logger, MessageForwarder forwarder);
MessageLogger messageLogger();
MessageForwarder messageForwarder();

// Hand the event to the installed reporter; false when none took it.
void logMessageEvent(const char* reason, const Message* message, int flags);
bool forwardMessageEvent(const Message* message, const char* key, const char* path, const char* reason);

}  // namespace VortelTalkData
}  // namespace QvObjects
