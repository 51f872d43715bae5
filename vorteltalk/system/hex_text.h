// Bytes written as the ids and digests carry them: each byte "%X", without
// leading zeros.
#pragma once

#include <cstddef>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// The longest text writeHexBytes makes for count bytes.
constexpr size_t hexTextRoom(size_t count) { return 2 * count; }

// Writes count bytes as "%X" each into out, which has hexTextRoom(count)
// bytes of room; returns the characters written (no NUL). Every message is
// signed and checked this way, so no printf.
inline size_t writeHexBytes(char* out, const unsigned char* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] >= 0x10) out[n++] = kDigits[bytes[i] >> 4];
    out[n++] = kDigits[bytes[i] & 0x0F];
  }
  return n;
}

inline void appendHexBytes(QoString& out, const unsigned char* bytes, size_t count) {
  char scratch[64];
  while (count > 0) {
    const size_t part = count < sizeof scratch / 2 ? count : sizeof scratch / 2;
    out.append(scratch, static_cast<int>(writeHexBytes(scratch, bytes, part)));
    bytes += part;
    count -= part;
  }
}

}  // namespace QvObjects
