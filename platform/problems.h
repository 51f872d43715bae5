// Plain words for the user about stores the program cannot use as it should
// (a damaged, locked, full, read-only or unsafe registry hive, an unusable
// key file), written to the error output as "<program>: <text>".
//
// Layers that meet such a store say so here and go on with what their
// callers expect; a program or a test may put its own sink in place of the
// error output.
#pragma once

#include <string>

namespace platform::problems {

// Says `text` the first time it is reported in this run; later reports of
// the same text are dropped, so a store that fails at every use is named
// once.
void report(const std::string& text);
// Says `text` at every report (an event that the reader may want to count,
// such as a wait given up).
void reportEachTime(const std::string& text);

// Where reports go: null restores the error output. Returns the sink that
// was in place. A sink may be called from any thread, one call at a time.
using Sink = void (*)(const std::string& text);
Sink setSink(Sink sink);

}  // namespace platform::problems
