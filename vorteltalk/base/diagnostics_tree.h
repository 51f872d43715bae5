// The text form of the library's diagnostics tree: one line per entry of
// four fields each ended by ";" (path, "1" for an entry with children or "0"
// for a leaf, label, value).
#pragma once

#include "vorteltalk/base/qo_string.h"

namespace QvObjects::VortelTalkUtils {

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

}  // namespace QvObjects::VortelTalkUtils
