// Bytes written as the ids and digests carry them: each byte "%X", without
// leading zeros.
#pragma once

#include <cstddef>
#include <cstdio>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

inline void appendHexBytes(QoString& out, const unsigned char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    char scratch[8];
    std::snprintf(scratch, sizeof scratch, "%X", bytes[i]);
    out.append(scratch);
  }
}

}  // namespace QvObjects
