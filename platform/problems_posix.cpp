/*
 * Writes plain-text problem reports once or every time, to a sink that can be swapped or to the
 * error output. All calls share one State under its mutex, so the dedup set, the sink swap and
 * each delivery are serialized. The once set holds every text ever reported and is never cleared.
 */
#include "platform/problems.h"

#include <errno.h>
#include <unistd.h>

#include <mutex>
#include <set>

#include "platform/never_destroyed.h"

namespace platform::problems {

namespace {

// Never destroyed: threads may report while the process exits.
struct State {
  std::mutex mutex;
  std::set<std::string> said;
  Sink sink = nullptr;
};

State& state() {
  static NeverDestroyed<State> s;
  return *s;
}

// One write, so that lines of several processes sharing the output do not
// interleave.
void writeToErrorOutput(const std::string& text) {
  // program_invocation_short_name is the GNU libc name of this program without its folder.
  std::string line = program_invocation_short_name;
  line += ": ";
  line += text;
  line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t put = ::write(STDERR_FILENO, p, left);
    // An interrupted write is retried; any other failure, or a write of zero bytes, drops the rest
    // of the line.
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    p += put;
    left -= static_cast<size_t>(put);
  }
}

void say(const std::string& text, bool once) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // insert reports false for a text already said, so it goes out only once.
  if (once && !s.said.insert(text).second) return;
  if (s.sink != nullptr) {
    s.sink(text);
  } else {
    writeToErrorOutput(text);
  }
}

}  // namespace

void report(const std::string& text) { say(text, true); }

void reportEachTime(const std::string& text) { say(text, false); }

Sink setSink(Sink sink) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Sink previous = s.sink;
  s.sink = sink;
  return previous;
}

}  // namespace platform::problems
