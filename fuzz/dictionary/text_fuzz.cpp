// Text dictionaries: the first input byte picks the byte-order mark put in
// front of the rest (none, UTF-16 little-endian, big-endian, UTF-8).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/dictionary/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) {
    dictfuzz::run(std::string());
    return 0;
  }
  static const char* const kMarks[] = {"", "\xFF\xFE", "\xFE\xFF", "\xEF\xBB\xBF"};
  std::string bytes = kMarks[data[0] % 4];
  bytes.append(reinterpret_cast<const char*>(data + 1), size - 1);
  dictfuzz::run(bytes);
  return 0;
}
