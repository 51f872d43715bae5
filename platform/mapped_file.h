// A whole regular file mapped read-only into memory, for readers that look
// at a few places of a large file and want to skip reading the rest.
//
// A mapping shows the file as it is now, not as it was when mapped: a file
// rewritten in place shows its new bytes, and the pages of a file cut short
// are gone. Reading a page that the file no longer covers does not end the
// process here: that page is replaced by zeros (for as long as the file
// stays mapped), so a reader that checks its offsets against the size it
// was given reads zeros, never outside the mapping. Files replaced by
// renaming a new one over them keep the old mapping intact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class MappedFile {
 public:
  // The file's bytes; null when the path cannot be opened or is not a
  // regular file (a named pipe or device there is refused, never waited
  // on), with `why` (when given) naming the file and the reason. An empty
  // file gives an object of size 0 and no data.
  static std::unique_ptr<MappedFile> open(const std::string& path, std::string* why = nullptr);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile() = default;

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t mappedLength_ = 0;  // whole pages
  int guardSlot_ = -1;       // where the fault guard knows this mapping; -1 = owned copy
  std::unique_ptr<uint8_t[]> copy_;
};

}  // namespace platform
