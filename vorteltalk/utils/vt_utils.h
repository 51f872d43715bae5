// Helpers of the endpoints, the context and the background thread: the
// stopwatch, clock texts, the message log and
// event forwarding, and the asking side of probes.
#pragma once

#include <cstdint>
#include <vector>

#include "vorteltalk/base/qo_string.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/system/clock.h"
#include "vorteltalk/transport/inter_app_stream.h"

namespace QvObjects {

class VortelTalkConnector;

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

// Sets the header to "%ld" of the number's low 32 bits; nothing for an
// empty name.
void appendLongHeader(const char* name, int64_t value, Message* message);
// Reads one line of a diagnostics tree ("path;flag;label;value;"): the
// path must not be empty, the flag must be "0" or "1", the label must not be
// empty, and the value ends at the next ";" or the line's end. Returns the
// position after the line (after its line feed, or the text's end), or null
// when the line does not parse.
const char* parseDiagnosticsLine(const char* text, QoString& path, QoString& label, QoString& value, int& flag);
// The readable form of a diagnostics tree: a title and a dash line, then per
// line one tab of indent for each "/" after the path's first character, a
// heading as a blank line and "label: value", a leaf as "label = value" (just
// the label when the value is empty); it stops at the first line that does
// not parse and ends with the dash line.
void formatDiagnosticsReport(const char* tree, QoString& out);
// Splits at every run of blank, "=", ";", double quote, single quote and ":"
// (empty tokens skipped), appending each token; returns the list's size.
int tokenize(const char* text, std::vector<QoString>& out);
// A valid connector of that name for the own specifier, or null: "" and
// "default" stand for "CDB" (the configuration database), which falls back to
// "PCD" (the product configuration) when it is not valid; "PCD" alone; any
// other name gives null, and so does a connector that is not valid.
VortelTalkConnector* createConnector(const char* ownSpecifier, const char* name);
// Logs a message event as a "Log" message to the main endpoint while the
// context's logging is on.
void logText(const char* reason, const Message* message, int flags);
// Hands a message event to the forward handler installed for the key on the
// main endpoint; true when one took it.
bool forwardMessage(const Message* message, const char* key, const char* path, const char* reason);
// Asks a target's background thread for a key; the answer goes to out.
void echoRequest(QoString& out, const char* target, bool request, const char* key, uint32_t serial,
                 int64_t seconds, const char* body, int* count);
// Writes one probe and waits for its answer.
void sendEcho(Message& message, InterAppStream* stream, QoString& out);

}  // namespace VortelTalkUtils
}  // namespace QvObjects
