// Helpers of the endpoints, the context and the background thread: the
// stopwatch, opening endpoint streams, clock texts, the message log and
// event forwarding, and the asking side of probes.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qostring.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {

class InterAppStream;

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

// Flags of logText.
constexpr int kLogWithoutBody = 0;
constexpr int kLogWithBody = 1;

// Opens the stream of an endpoint name; when the name is taken and carries
// no instance, tries the instances 1 to 8. Null when none opens.
InterAppStream* openInterAppStream(const char* name);
// Local time as "%H:%M:%S" (now when time is negative).
QoString timeText(int64_t time = -1);
// Logs a message event as a "Log" message to the main endpoint while the
// context's logging is on.
void logText(const char* reason, const VortelTalk::Message* message, int flags);
// Hands a message event to the forward handler installed for the key on the
// main endpoint; true when one took it.
bool forwardMessage(const VortelTalk::Message* message, const char* key, const char* path, const char* reason);
// Asks a target's background thread for a key; the answer goes to out.
void echoRequest(QoString& out, const char* target, bool request, const char* key, uint32_t serial,
                 int64_t seconds, const char* body, int* count);
// Writes one probe and waits for its answer.
void sendEcho(VortelTalk::Message& message, InterAppStream* stream, QoString& out);

}  // namespace VortelTalkUtils
}  // namespace QvObjects
