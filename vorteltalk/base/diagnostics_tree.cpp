/*
 * Turns a diagnostics tree, one record per line written as path;flag;label;value, into an indented
 * text report. formatDiagnosticsReport feeds each line to parseDiagnosticsLine, which fills the
 * four outputs and returns where the next line starts, so that returned pointer is the loop
 * cursor. Slashes in the path set the indent, and the flag picks a headed line or a plain one.
 */
#include "vorteltalk/base/diagnostics_tree.h"

#include <cstring>

namespace QvObjects::VortelTalkUtils {

// Returns null on a malformed line: an empty path or label, or a flag that is not exactly one 0 or
// 1 character. For "/a/b;1;Net;up\n" it yields path "/a/b", flag 1, label "Net" and value "up",
// and anything after a fourth ";" is dropped.
const char* parseDiagnosticsLine(const char* text, QoString& path, QoString& label, QoString& value, int& flag) {
  path = "";
  label = "";
  value = "";
  flag = 0;
  if (text == nullptr) return nullptr;
  const char* lineEnd = std::strchr(text, '\n');
  if (lineEnd == nullptr) lineEnd = text + std::strlen(text);
  // The next ";" inside the line, or null.
  const auto field = [lineEnd](const char* from) -> const char* {
    const void* found = std::memchr(from, ';', static_cast<size_t>(lineEnd - from));
    return static_cast<const char*>(found);
  };
  const char* first = field(text);
  if (first == nullptr || first == text) return nullptr;
  const char* second = field(first + 1);
  if (second == nullptr || second - first != 2 || (first[1] != '0' && first[1] != '1')) return nullptr;
  const char* third = field(second + 1);
  if (third == nullptr || third == second + 1) return nullptr;
  const char* fourth = field(third + 1);
  const char* valueEnd = fourth != nullptr ? fourth : lineEnd;
  path.assign(text, static_cast<int>(first - text));
  flag = first[1] - '0';
  label.assign(second + 1, static_cast<int>(third - second - 1));
  value.assign(third + 1, static_cast<int>(valueEnd - third - 1));
  return *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
}

void formatDiagnosticsReport(const char* tree, QoString& out) {
  static const char* const kDashes = "----------------------";
  out = "VortelTalk Diagnostics\n";
  out.append(kDashes).append('\n');
  QoString path;
  QoString label;
  QoString value;
  int flag = 0;
  const char* p = tree;
  while (p != nullptr && *p != '\0') {
    p = parseDiagnosticsLine(p, path, label, value, flag);
    if (p == nullptr) break;
    QoString indent;
    // The path is never empty here, so skipping its first character stays in bounds; "/a/b" gives
    // one tab.
    for (const char* c = path.c_str() + 1; *c != '\0'; ++c) {
      if (*c == '/') indent.append('\t');
    }
    if (flag == 1) {
      out.append('\n').append(indent).append(label).append(": ").append(value).append('\n');
    } else {
      out.append(indent).append(label);
      if (!value.isEmpty()) out.append(" = ");
      out.append(value).append('\n');
    }
  }
  out.append(kDashes).append('\n');
}

}  // namespace QvObjects::VortelTalkUtils
