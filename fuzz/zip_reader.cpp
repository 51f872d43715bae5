// Opens an archive from memory, lists and finds its entries and extracts each
// into memory, with bounds on the work per input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "zipreader/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ZipHandle* handle = openZipArchive(data, unsigned(size), zipFromMemory);
  if (handle == nullptr) return 0;
  ZipEntry entry;
  ZipEntryAnsi ansi;
  if (getZipEntry(handle, -1, entry) == zipresult::success) {
    const int count = std::min(entry.index, 32);
    std::vector<uint8_t> buffer(4096);
    for (int i = 0; i < count; ++i) {
      getZipEntry(handle, i, entry);
      getZipEntryAnsi(handle, i, ansi);
      zipEntryNameIsSafe(entry.name);
      // At most 64 parts an entry: enough to reach the end of small ones.
      for (int part = 0; part < 64; ++part) {
        if (extractZipEntry(handle, i, buffer.data(), unsigned(buffer.size()), zipFromMemory) != zipresult::moreData)
          break;
      }
    }
    getZipEntry(handle, count > 0 ? count - 1 : 0, entry);
  }
  int index = 0;
  findZipEntry(handle, u"A.TXT", true, index, entry);
  closeZipArchive(handle);
  return 0;
}
