// Splitting a request ("$$$", a key, "=" and a default text) or a text
// dictionary's entry into key and text.
#pragma once

#include <cstddef>

namespace vandrel_private {

struct RequestParts {
  bool ok = false;  // false for a malformed request
  size_t keyStart = 0;
  size_t keyEnd = 0;
  size_t valueStart = 0;  // the default text runs from here to the end
};

// A leading "$" must begin "$$$", which is then skipped; the key runs to the
// first "=" after it and the text is everything after that "=". Without any
// "=" the rest is the key and the text is empty.
template <typename Unit>
RequestParts ParseLoquaryKey(const Unit* text, size_t length) {
  RequestParts parts;
  size_t start = 0;
  if (length > 0 && text[0] == Unit('$')) {
    if (length < 3 || text[1] != Unit('$') || text[2] != Unit('$')) return parts;
    start = 3;
  }
  size_t eq = start;
  while (eq < length && text[eq] != Unit('=')) ++eq;
  parts.ok = true;
  parts.keyStart = start;
  parts.keyEnd = eq;
  parts.valueStart = eq < length ? eq + 1 : length;
  return parts;
}

}  // namespace vandrel_private
