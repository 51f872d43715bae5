// Helpers the fuzz targets share.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzsupport {

// Reads an input byte by byte; past its end every byte is 0.
struct ByteReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t byte() { return at < size ? data[at++] : 0; }
};

// A folder of the target's own, made on first use and removed when the
// process ends normally. In memory when the machine offers a folder there:
// targets that write a file or a database for every input run many times
// faster.
inline const std::string& privateFolder() {
  static const std::string folder = [] {
    std::error_code ec;
    const bool inMemory = std::filesystem::is_directory("/dev/shm", ec) && access("/dev/shm", W_OK) == 0;
    std::string made =
        (inMemory ? std::string("/dev/shm") : std::filesystem::temp_directory_path().string()) + "/zerin-fuzz-XXXXXX";
    if (mkdtemp(made.data()) == nullptr) std::abort();
    return made;
  }();
  static const bool removedAtExit = [] {
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)removedAtExit;
  return folder;
}

}  // namespace fuzzsupport
