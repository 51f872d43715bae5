// Archives for the zip reader's tests, written with minizip's writer.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zip.h>
#include <zlib.h>

#include "support/child_process.h"
#include "support/little_endian.h"
#include "zipreader/zip_archive.h"

namespace ziptest {

// -rw-r--r-- and drwxr-xr-x in the high word, as Unix archivers write them.
constexpr uint32_t kUnixFile = 0100644u << 16;
constexpr uint32_t kUnixFolder = (040755u << 16) | 0x10;

constexpr uint32_t dosDate(int year, int month, int day, int hour, int minute, int second) {
  return uint32_t(year - 1980) << 25 | uint32_t(month) << 21 | uint32_t(day) << 16 | uint32_t(hour) << 11 |
         uint32_t(minute) << 5 | uint32_t(second / 2);
}

constexpr uint32_t kDefaultDos = dosDate(2007, 6, 15, 12, 30, 44);

struct Entry {
  std::string name;
  std::string data;
  uint32_t external = kUnixFile;
  uint32_t dos = kDefaultDos;
  std::vector<uint8_t> localExtra = {};
  int method = Z_DEFLATED;
  bool utf8Name = false;
};

inline Entry folder(const std::string& name) { return Entry{name, "", kUnixFolder}; }

inline void writeArchive(const std::string& path, const std::vector<Entry>& entries) {
  zipFile zip = zipOpen64(path.c_str(), 0);
  if (zip == nullptr) throw std::runtime_error("cannot create " + path);
  for (const Entry& e : entries) {
    zip_fileinfo info{};
    info.dosDate = e.dos;
    info.external_fa = e.external;
    const int opened = zipOpenNewFileInZip4_64(
        zip, e.name.c_str(), &info, e.localExtra.empty() ? nullptr : e.localExtra.data(), uInt(e.localExtra.size()),
        nullptr, 0, nullptr, e.method, e.method ? Z_DEFAULT_COMPRESSION : 0, 0, -MAX_WBITS, DEF_MEM_LEVEL,
        Z_DEFAULT_STRATEGY, nullptr, 0, 3 << 8 | 20, e.utf8Name ? 0x800 : 0, 0);
    if (opened != ZIP_OK) throw std::runtime_error("cannot add " + e.name);
    if (!e.data.empty()) zipWriteInFileInZip(zip, e.data.data(), unsigned(e.data.size()));
    zipCloseFileInZip(zip);
  }
  zipClose(zip, nullptr);
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::string readText(const std::string& path) {
  const auto bytes = readBytes(path);
  return {bytes.begin(), bytes.end()};
}

inline std::vector<uint8_t> archiveBytes(const std::string& folder, const std::vector<Entry>& entries) {
  const std::string path = folder + "/fixture.zip";
  writeArchive(path, entries);
  auto bytes = readBytes(path);
  std::filesystem::remove(path);
  return bytes;
}

// Flips a byte of a stored entry's data, so its check sum no longer holds.
inline std::vector<uint8_t> withCorruptData(std::vector<uint8_t> bytes, const std::string& data) {
  const auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.end());
  if (at == bytes.end()) throw std::runtime_error("data not found");
  *at ^= 0x20;
  return bytes;
}

// Little-endian fields of patched archives.
using testsupport::littleEndianAt;
using testsupport::setLittleEndian;

// Where the end record of an archive without a comment stands.
inline size_t endRecordAt(const std::vector<uint8_t>& bytes) { return bytes.size() - 22; }

// The entry count of the end record (both of its fields) set to `count`.
inline std::vector<uint8_t> withEndCount(std::vector<uint8_t> bytes, uint16_t count) {
  setLittleEndian(bytes, endRecordAt(bytes) + 8, count, 2);
  setLittleEndian(bytes, endRecordAt(bytes) + 10, count, 2);
  return bytes;
}

// The archive (written without a comment) with a 64-bit end record and its
// locator put before its end record, as Info-ZIP zip writes them when it
// reads from a pipe, whether or not an entry needs a 64-bit field. The
// 64-bit record claims `count` entries (by default the real count); the end
// record keeps its own values. The locator points where the record stands
// in this archive, so it is wrong once bytes are put before it.
inline std::vector<uint8_t> withWideEnd(std::vector<uint8_t> bytes, int64_t count = -1) {
  const size_t end = endRecordAt(bytes);
  if (littleEndianAt(bytes, end, 4) != 0x06054b50) throw std::runtime_error("no end record where expected");
  const uint64_t entries = count >= 0 ? uint64_t(count) : littleEndianAt(bytes, end + 10, 2);
  const uint64_t directorySize = littleEndianAt(bytes, end + 12, 4);
  const uint64_t directoryOffset = littleEndianAt(bytes, end + 16, 4);
  std::vector<uint8_t> wide(56 + 20);
  setLittleEndian(wide, 0, 0x06064b50, 4);
  setLittleEndian(wide, 4, 44, 8);
  setLittleEndian(wide, 12, 45, 2);
  setLittleEndian(wide, 14, 45, 2);
  setLittleEndian(wide, 24, entries, 8);
  setLittleEndian(wide, 32, entries, 8);
  setLittleEndian(wide, 40, directorySize, 8);
  setLittleEndian(wide, 48, directoryOffset, 8);
  setLittleEndian(wide, 56, 0x07064b50, 4);
  setLittleEndian(wide, 64, end, 8);
  setLittleEndian(wide, 72, 1, 4);
  bytes.insert(bytes.begin() + long(end), wide.begin(), wide.end());
  return bytes;
}

inline std::vector<uint8_t> withPrefix(std::vector<uint8_t> bytes, const std::string& prefix) {
  bytes.insert(bytes.begin(), prefix.begin(), prefix.end());
  return bytes;
}

// A "UT" extra block: flags, then the times whose bits are set.
inline std::vector<uint8_t> unixTimeBlock(uint8_t flags, std::vector<int64_t> times) {
  std::vector<uint8_t> block = {'U', 'T', uint8_t(1 + 4 * times.size()), 0, flags};
  for (int64_t t : times) {
    for (int i = 0; i < 4; ++i) block.push_back(uint8_t(uint64_t(t) >> (8 * i)));
  }
  return block;
}

// Whether a program is on the PATH.
inline bool toolInstalled(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs shell commands in a folder, their output dropped; true when they
// succeeded.
inline bool runIn(const std::string& folder, const std::string& commands) {
  return std::system(("cd '" + folder + "' && { " + commands + "; } >/dev/null 2>&1").c_str()) == 0;
}

inline std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

inline std::string nameOf(const ZipEntry& entry) {
  std::string out;
  for (const char16_t* p = entry.name; *p; ++p) out += char(*p);
  return out;
}

// Runs `work` in a child process that is killed (SIGKILL) at the write that
// takes a file of its beyond `limit` bytes, as a crash would end it in the
// middle of writing. The signal that ended the child, or 0 when it ended
// by itself.
template <typename Work>
int killedAtWriteBeyond(uint64_t limit, Work work) {
  const int status = testsupport::waitForChild(testsupport::forkChild([&] {
    // The write past the limit raises SIGXFSZ, which becomes a kill.
    struct sigaction action {};
    action.sa_handler = [](int) { kill(getpid(), SIGKILL); };
    sigaction(SIGXFSZ, &action, nullptr);
    const rlimit size{rlim_t(limit), rlim_t(limit)};
    setrlimit(RLIMIT_FSIZE, &size);
    work();
    return 0;
  }));
  if (status == -1) return -1;
  return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

// Text that deflates a little, different for each seed.
inline std::string noiseText(size_t size, unsigned seed) {
  std::string out;
  unsigned state = seed * 2654435761u + 1;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += char('a' + (state >> 16) % 26);
  }
  return out;
}

// Changes the current folder for a scope: the reader's root is the current
// folder when an archive is opened.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }

 private:
  std::filesystem::path saved_;
};

// Every regular file and folder below a folder, as paths relative to it.
inline std::vector<std::string> treeOf(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    out.push_back(std::filesystem::relative(item.path(), folder).string() + (item.is_directory() ? "/" : ""));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace ziptest
