// Binary dictionaries: the input follows the 21-byte magic.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/dictionary/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string kMagic = "Loquary Binary Format";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // Input already starting with the magic is used unchanged; any other input gets it prepended, so
  // every run begins with it.
  if (bytes.compare(0, kMagic.size(), kMagic) != 0) bytes.insert(0, kMagic);
  dictfuzz::run(bytes);
  return 0;
}
