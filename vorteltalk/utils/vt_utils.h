// Helpers of the endpoints, the context and the background thread: the
// stopwatch, clock texts, the message log and
// event forwarding, and the asking side of probes.
#pragma once

#include <cstdint>
#include <vector>

#include "vorteltalk/base/diagnostics_tree.h"
#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/connectors/connector_choice.h"
#include "vorteltalk/endpoint/message_events.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace QvObjects {

namespace VortelTalkUtils {

// Measures elapsed milliseconds on a monotonic clock.
class Timer {
 public:
  virtual ~Timer() = default;
  void start();
  double elapsed() const;

 private:
  double start_ = 0;
};

// Sets the header to "%ld" of the number's low 32 bits; nothing for an
// empty name.
void appendLongHeader(const char* name, int64_t value, Message* message);
// Splits at every run of blank, "=", ";", double quote, single quote and ":"
// (empty tokens skipped), appending each token; returns the list's size.
int tokenize(const char* text, std::vector<QoString>& out);
// Logs a message event as a "Log" message to the main endpoint while the
// context's logging is on.
void logText(const char* reason, const Message* message, int flags);
// Hands a message event to the forward handler installed for the key on the
// main endpoint; true when one took it.
bool forwardMessage(const Message* message, const char* key, const char* path, const char* reason);
// Asks a target's background thread for a key; the answer goes to out.
void echoRequest(QoString& out, const char* target, bool request, const char* key, uint32_t serial, int64_t seconds,
                 const char* body, int* count);
// Writes one probe and waits for its answer.
void sendEcho(Message& message, InterAppStream* stream, QoString& out);

// Lets the layers below log and forward message events (message_events.h),
// ask whether an application is busy (specifier_services.h) and send a probe
// (endpoint_services.h). Called by the library's start.
void installUtilsHooks();

}  // namespace VortelTalkUtils
}  // namespace QvObjects
