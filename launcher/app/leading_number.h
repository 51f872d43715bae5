// The leading number of a registry text, as the C library's "%ld" and "%lf"
// would read it, but independent of the process's locale.
#pragma once

#include <charconv>
#include <string>

namespace tql_util {

// Reads the number at the start of a NUL-terminated text (after blanks; only
// its ASCII start counts). False when no number starts there or it does not
// fit.
template <typename Number>
bool parseLeading(const char16_t* text, Number* out) {
  std::string ascii;
  for (const char16_t* p = text; *p && *p < 0x80; ++p) ascii.push_back(static_cast<char>(*p));
  size_t start = ascii.find_first_not_of(" \t\r\n\v\f");
  if (start == std::string::npos) return false;
  if (ascii[start] == '+' && start + 1 < ascii.size() && ascii[start + 1] != '-') ++start;
  const char* first = ascii.data() + start;
  const auto result = std::from_chars(first, ascii.data() + ascii.size(), *out);
  return result.ec == std::errc() && result.ptr != first;
}

}  // namespace tql_util
