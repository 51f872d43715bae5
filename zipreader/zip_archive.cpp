#include "zipreader/zip_archive.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unzip.h>
#include <zlib.h>

#include "platform/byte_order.h"
#include "platform/files.h"
#include "zipreader/zip_directory.h"
#include "zipreader/zip_source.h"
#include "zipreader/zip_target.h"
#include "zipreader/zip_text.h"

thread_local zipResult lastZipResult = zipresult::success;
thread_local int lastZipWriteError = 0;

namespace {

namespace files = platform::files;

constexpr size_t kCopyChunk = 16384;
// An entry is copied to its file in parts of this size: large writes cost
// the system far less per byte than many small ones.
constexpr size_t kFileChunk = 256 * 1024;
// General-purpose flag bit 11: the name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 0x800;

struct EntryRecord {
  int index = -1;
  std::string rawName;
  bool utf8Name = false;
  uint32_t attributes = 0;
  timespec accessTime{};
  timespec creationTime{};
  timespec writeTime{};
  int64_t compressedSize = 0;
  int64_t uncompressedSize = 0;

  std::u16string wideName() const {
    return utf8Name ? zipreader::utf8ToUtf16(rawName) : zipreader::ansiToUtf16(rawName);
  }
};

uint32_t attributesFrom(unsigned long external) {
  uint32_t attributes = zipAttributeNormal;
  if (external & 0x40000000 || external & 0x10) attributes |= zipAttributeDirectory;
  if (external & 0x20) attributes |= zipAttributeArchive;
  if (external & 0x02) attributes |= zipAttributeHidden;
  if (external & 0x04) attributes |= zipAttributeSystem;
  // No owner-write permission in the high word, or the DOS read-only bit.
  if (!(external & 0x00800000) || external & 0x01) attributes |= zipAttributeReadOnly;
  return attributes;
}

// DOS date (high half) and time (low half), taken as UTC.
timespec timeFromDos(unsigned long dos) {
  const unsigned date = unsigned(dos >> 16) & 0xFFFF;
  const unsigned time = unsigned(dos) & 0xFFFF;
  tm fields{};
  fields.tm_year = int((date >> 9) & 0x7F) + 80;
  fields.tm_mon = int(std::max(1u, (date >> 5) & 0x0F)) - 1;
  fields.tm_mday = int(std::max(1u, date & 0x1F));
  fields.tm_hour = int(time >> 11);
  fields.tm_min = int((time >> 5) & 0x3F);
  fields.tm_sec = int(time & 0x1F) * 2;
  return timespec{files::utcTime(fields), 0};
}

// The first "UT" block of a local extra field: write, access and creation
// times as 32-bit Unix times, each present when its flag bit is set.
void applyUnixTimes(const std::vector<uint8_t>& extra, EntryRecord& entry) {
  size_t pos = 0;
  while (pos + 4 < extra.size()) {
    const size_t dataSize = platform::byte_order::readLittleEndian16(&extra[pos + 2]);
    if (extra[pos] == 'U' && extra[pos + 1] == 'T') {
      const uint8_t flags = extra[pos + 4];
      size_t at = pos + 5;
      auto take = [&](timespec& time) {
        if (at + 4 <= extra.size()) {
          const int32_t seconds = int32_t(platform::byte_order::readLittleEndian32(&extra[at]));
          // Times before 1970 are not taken; the DOS time stays.
          if (seconds >= 0) time = timespec{time_t(seconds), 0};
        }
        at += 4;
      };
      if (flags & 0x01) take(entry.writeTime);
      if (flags & 0x02) take(entry.accessTime);
      if (flags & 0x04) take(entry.creationTime);
      return;
    }
    pos += 4 + dataSize;
  }
}

bool isSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

char16_t foldCase(char16_t c) {
  if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return char16_t(c + 32);
  return c;
}

bool sameName(std::u16string_view a, std::u16string_view b, bool ignoreCase) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ignoreCase ? foldCase(a[i]) != foldCase(b[i]) : a[i] != b[i]) return false;
  }
  return true;
}

// FNV-1a over the case-folded UTF-16 units: equal for every two names that
// sameName takes as one without regard to case.
template <typename Units>
uint32_t foldedHash(const Units& name) {
  uint32_t hash = 2166136261u;
  for (const auto unit : name) hash = (hash ^ foldCase(char16_t(unit))) * 16777619u;
  return hash;
}

// Whether a name in the archive's 8-bit form is plain ASCII, which reads the
// same in UTF-16 whether it is taken as UTF-8 or as the ANSI code page.
bool isAscii(std::string_view raw) {
  return std::all_of(raw.begin(), raw.end(), [](char c) { return uint8_t(c) < 0x80; });
}

bool hasParentPart(const std::u16string& path) {
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || isSeparator(path[i])) {
      if (path.compare(start, i - start, u"..") == 0) return true;
      start = i + 1;
    }
  }
  return false;
}

// The parts of a relative name, "\" counting as "/", without empty and "."
// parts. False when the name is absolute, has a drive or a ".." part.
bool relativeParts(const std::u16string& name, std::vector<std::u16string>& parts) {
  parts.clear();
  if (name.empty() || isSeparator(name[0]) || (name.size() >= 2 && name[1] == u':')) return false;
  std::u16string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || isSeparator(name[i])) {
      if (part == u"..") return false;
      if (!part.empty() && part != u".") parts.push_back(part);
      part.clear();
    } else {
      part += name[i];
    }
  }
  return true;
}

// The parts in the file system's UTF-8; false on a lone surrogate.
bool partsInUtf8(const std::vector<std::u16string>& parts, std::vector<std::string>& out) {
  out.clear();
  for (const std::u16string& part : parts) {
    out.emplace_back();
    if (!zipreader::utf16ToUtf8(part, out.back())) return false;
  }
  return true;
}

// An entry's data read by us from its local header on, for the entries whose
// 64-bit sizes or offset minizip does not take: stored or deflated, checked
// against the central record's check sum and size when it ends.
class EntryData {
 public:
  ~EntryData() { close(); }

  zipResult open(ZipSource& source, const ZipCentralRecord& record) {
    close();
    if (record.flags & 0x01 || (record.method != 0 && record.method != Z_DEFLATED)) return zipresult::corrupt;
    uint64_t nameSize = 0, extraSize = 0;
    if (!zipReadLocalHeader(source, record.localHeader, nameSize, extraSize)) return zipresult::corrupt;
    source_ = &source;
    record_ = &record;
    position_ = record.localHeader + kZipLocalHeaderSize + nameSize + extraSize;
    compressedLeft_ = record.compressedSize;
    if (record.method == Z_DEFLATED) {
      stream_ = z_stream{};
      if (inflateInit2(&stream_, -MAX_WBITS) != Z_OK) return zipresult::corrupt;
      inflating_ = true;
      input_.resize(kCopyChunk);
    }
    return zipresult::success;
  }

  bool active() const { return record_ != nullptr; }

  bool atEnd() const { return inflating_ ? ended_ : compressedLeft_ == 0; }

  // Bytes read into buffer, 0 at the end, -1 on damaged data.
  int read(uint8_t* buffer, unsigned length) {
    length = std::min(length, unsigned(INT_MAX));
    if (length == 0 || atEnd()) return 0;
    unsigned got = 0;
    if (!inflating_) {
      got = unsigned(std::min<uint64_t>(length, compressedLeft_));
      if (!zipSourceReadAt(*source_, position_, buffer, got)) return -1;
      position_ += got;
      compressedLeft_ -= got;
    } else {
      stream_.next_out = buffer;
      stream_.avail_out = length;
      while (stream_.avail_out == length) {
        if (stream_.avail_in == 0) {
          if (compressedLeft_ == 0) return -1;
          const size_t take = size_t(std::min<uint64_t>(input_.size(), compressedLeft_));
          if (!zipSourceReadAt(*source_, position_, input_.data(), take)) return -1;
          position_ += take;
          compressedLeft_ -= take;
          stream_.next_in = input_.data();
          stream_.avail_in = unsigned(take);
        }
        const int status = inflate(&stream_, Z_NO_FLUSH);
        if (status == Z_STREAM_END) {
          ended_ = true;
          break;
        }
        if (status != Z_OK) return -1;
      }
      got = length - stream_.avail_out;
    }
    crc_ = crc32_z(crc_, buffer, got);
    produced_ += got;
    return int(got);
  }

  // Whether all of the data came and its check sum matches.
  bool close() {
    if (record_ == nullptr) return false;
    const bool good = atEnd() && crc_ == record_->crc && produced_ == record_->uncompressedSize;
    if (inflating_) inflateEnd(&stream_);
    *this = EntryData();
    return good;
  }

  EntryData() = default;
  EntryData& operator=(EntryData&& other) = default;

 private:
  ZipSource* source_ = nullptr;
  const ZipCentralRecord* record_ = nullptr;
  z_stream stream_{};
  bool inflating_ = false;
  bool ended_ = false;
  std::vector<uint8_t> input_;
  uint64_t position_ = 0;
  uint64_t compressedLeft_ = 0;
  uLong crc_ = 0;
  uint64_t produced_ = 0;
};

class ZipReader {
 public:
  ZipReader() = default;
  ~ZipReader() { close(); }
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  zipResult open(const void* source, unsigned length, int kind);
  zipResult get(int index, EntryRecord& entry);
  // The first entry of that name that can be listed; notFound when none.
  zipResult find(std::u16string_view name, bool ignoreCase, EntryRecord& entry);
  zipResult unzipEntryToFile(int index, void* target, unsigned length, int kind);
  zipResult close();
  int count() const { return count_; }
  // The error number of the target's failed write in the last extraction,
  // else 0.
  int writeError() const { return writeError_; }

  // Noted by the seek callback: minizip only sees that a seek failed.
  bool seekFailed = false;

 private:
  zipResult moveTo(int index);
  zipResult fetch(int index);
  zipResult fetchFromDirectory(int index);
  // The entry's data, through minizip or, for the entries it cannot read,
  // through EntryData.
  zipResult openData(int index);
  int readData(uint8_t* buffer, unsigned length);
  bool dataAtEnd();
  bool closeData();
  bool usesDirectory() const { return !directory_.records().empty(); }
  bool isOpen() const { return unz_ != nullptr || usesDirectory(); }
  void abandonMemoryUnzip();
  zipResult copyEntryTo(platform::DescriptorRef file, const EntryRecord& entry);
  zipResult extractFolder(const EntryRecord& entry);
  // Where an extracted file goes. An absolute target is the caller's own
  // path, its folder held open here; a relative one lies below the root
  // folder, reached part by part.
  struct FileTarget {
    bool absolute = false;
    platform::Descriptor ownFolder;
    // Relative: the folders and the file's name, in UTF-8.
    std::vector<std::string> parts;
    // The file's name in its folder.
    std::string name;
  };
  zipResult extractToFileName(const EntryRecord& entry, const char16_t* target);
  zipResult resolveTarget(const char16_t* target, FileTarget& file) const;
  zipResult writeInPlace(const EntryRecord& entry, FileTarget& target);
  void buildNameIndex();
  zipResult unzipToMemory(int index, uint8_t* buffer, unsigned length);
  zipResult finishMemoryUnzip();

  unzFile unz_ = nullptr;
  std::unique_ptr<ZipSource> source_;
  int memoryIndex_ = -1;
  uint64_t memoryExpected_ = 0;
  uint64_t memoryDelivered_ = 0;
  EntryRecord cached_;
  int current_ = -1;
  // minizip's walk failed stepping onto this entry: it and the ones after
  // it cannot be reached that way, and are refused without walking again.
  int unreachable_ = INT_MAX;
  int count_ = 0;
  int writeError_ = 0;
  // Below the current folder at opening.
  zipreader::TargetFolders folders_;
  // The index of the names, made at the first lookup: a table of the hashes
  // of the listed entries' case-folded names with their indices (open
  // addressing with linear probing, filled in index order, so a probe meets
  // the entries of one hash in index order). The names are those of the
  // central directory, or, in an archive minizip alone reads, those its walk
  // found.
  struct NameSlot {
    uint32_t hash = 0;
    int index = -1;
  };
  bool nameIndexBuilt_ = false;
  std::vector<NameSlot> nameSlots_;
  std::vector<std::pair<std::string, bool>> walkedNames_;
  // The name in the archive's 8-bit form (up to its first NUL, as minizip
  // gives it) and whether it is UTF-8.
  std::pair<std::string_view, bool> rawName(int index) const;
  bool nameMatches(int index, std::u16string_view name, bool ignoreCase) const;
  // Our own reading of the central directory; empty when it did not add up,
  // and minizip alone is asked.
  ZipDirectory directory_;
  EntryData data_;
  std::vector<uint8_t> copyBuffer_;
};

// minizip's view of a ZipSource.
voidpf ZCALLBACK sourceOpen(voidpf, const void* source, int) { return const_cast<void*>(source); }

uLong ZCALLBACK sourceRead(voidpf, voidpf stream, void* buffer, uLong size) {
  return uLong(zipSourceRead(buffer, 1, size, static_cast<ZipSource*>(stream)));
}

uLong ZCALLBACK sourceWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK sourceTell(voidpf, voidpf stream) {
  return ZPOS64_T(zipSourceTell(static_cast<ZipSource*>(stream)));
}

long ZCALLBACK sourceSeek(voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) {
  const int result =
      offset > ZPOS64_T(INT64_MAX) ? 22 : zipSourceSeek(static_cast<ZipSource*>(stream), int64_t(offset), origin);
  if (result != 0) static_cast<ZipReader*>(opaque)->seekFailed = true;
  return result;
}

// The source outlives minizip's reader (an archive minizip gives up on may
// still be read through our own directory): the reader closes it.
int ZCALLBACK sourceClose(voidpf, voidpf) { return 0; }

int ZCALLBACK sourceError(voidpf, voidpf stream) { return zipSourceError(static_cast<ZipSource*>(stream)) ? 1 : 0; }

zipResult ZipReader::open(const void* source, unsigned length, int kind) {
  if (isOpen()) return zipresult::notInitialised;
  zipResult error = zipresult::success;
  source_.reset(zipSourceOpen(source, length, kind, error));
  if (!source_) return error;
  if (kind == zipFromHandle && !source_->seekable) {
    zipSourceClose(source_.get());
    source_.reset();
    return zipresult::cannotSeek;
  }
  folders_.reset(files::openFolder("."));

  zlib_filefunc64_def functions{};
  functions.zopen64_file = sourceOpen;
  functions.zread_file = sourceRead;
  functions.zwrite_file = sourceWrite;
  functions.ztell64_file = sourceTell;
  functions.zseek64_file = sourceSeek;
  functions.zclose_file = sourceClose;
  functions.zerror_file = sourceError;
  functions.opaque = this;
  unz_ = unzOpen2_64(source_.get(), &functions);
  unz_global_info64 info{};
  if (unz_ != nullptr && (unzGetGlobalInfo64(unz_, &info) != UNZ_OK || info.number_entry > ZPOS64_T(INT_MAX))) {
    unzClose(unz_);
    unz_ = nullptr;
  }
  if (unz_ == nullptr) {
    const bool ioFailed = source_->readError || seekFailed;
    // minizip looks for the 64-bit end record only where its locator says,
    // which is not where it stands when bytes were put before the archive:
    // such an archive is read through our own directory alone.
    if (!source_->readError && directory_.read(*source_) && directory_.hasWideEnd() && !directory_.records().empty() &&
        directory_.records().size() <= size_t(INT_MAX)) {
      count_ = int(directory_.records().size());
      return zipresult::success;
    }
    close();
    return ioFailed ? UNZ_ERRNO : UNZ_BADZIPFILE;
  }
  // Our reading of the directory is taken when it agrees with minizip on the
  // count, finds the count minizip only has in 16 bits, or found a count that
  // the directory cannot hold and read the entries that are there.
  if (directory_.read(*source_) && directory_.records().size() <= size_t(INT_MAX) &&
      (directory_.records().size() == info.number_entry || info.number_entry == 0xFFFF ||
       directory_.countOverclaimed())) {
    count_ = int(directory_.records().size());
    // minizip took the prefix wrong by the 64-bit records: the entries are
    // read by us alone.
    if (directory_.wideEndMoved()) {
      unzClose(unz_);
      unz_ = nullptr;
    }
    return zipresult::success;
  }
  directory_ = ZipDirectory();
  // minizip alone walks the directory. Its count is not believed beyond
  // what the archive could hold: every entry has a central record of at
  // least 46 bytes in it.
  const uint64_t size = zipSourceSeek(source_.get(), 0, 2) == 0 ? uint64_t(zipSourceTell(source_.get())) : 0;
  count_ = int(std::min<uint64_t>(info.number_entry, zipEntriesThatFit(size)));
  return zipresult::success;
}

zipResult ZipReader::close() {
  abandonMemoryUnzip();
  if (unz_ != nullptr) {
    unzClose(unz_);
    unz_ = nullptr;
  }
  if (source_) {
    zipSourceClose(source_.get());
    source_.reset();
  }
  folders_.reset();
  data_.close();
  directory_ = ZipDirectory();
  cached_ = EntryRecord();
  current_ = -1;
  unreachable_ = INT_MAX;
  count_ = 0;
  nameIndexBuilt_ = false;
  nameSlots_.clear();
  walkedNames_.clear();
  return zipresult::success;
}

void ZipReader::abandonMemoryUnzip() {
  if (memoryIndex_ < 0) return;
  closeData();
  memoryIndex_ = -1;
}

zipResult ZipReader::moveTo(int index) {
  if (usesDirectory()) {
    // Straight to the entry's record: minizip need not walk past entries
    // it cannot read. It then counts itself at the end, so a later move
    // comes here again.
    current_ = -1;
    return unzSetOffset64(unz_, directory_.records()[size_t(index)].centralOffset) == UNZ_OK ? zipresult::success
                                                                                             : zipresult::corrupt;
  }
  // An entry past a step that failed is not walked to again: the walk would
  // only fail at the same record, and a listing would pay a walk from the
  // first entry for each entry after it.
  if (index >= unreachable_) return zipresult::corrupt;
  if (current_ < 0 || index < current_) {
    current_ = -1;
    if (unzGoToFirstFile(unz_) != UNZ_OK) {
      unreachable_ = 0;
      return zipresult::corrupt;
    }
    current_ = 0;
  }
  while (current_ < index) {
    if (unzGoToNextFile(unz_) != UNZ_OK) {
      unreachable_ = current_ + 1;
      current_ = -1;
      return zipresult::corrupt;
    }
    ++current_;
  }
  return zipresult::success;
}

zipResult ZipReader::get(int index, EntryRecord& entry) {
  if (!isOpen()) return zipresult::notInitialised;
  if (index < -1 || index >= count_) return zipresult::badArguments;
  abandonMemoryUnzip();
  if (index == -1) {
    entry = EntryRecord();
    entry.index = count_;
    return zipresult::success;
  }
  if (index != cached_.index) {
    const zipResult result = fetch(index);
    if (result != zipresult::success) return result;
  }
  entry = cached_;
  return zipresult::success;
}

zipResult ZipReader::fetchFromDirectory(int index) {
  const ZipCentralRecord& record = directory_.records()[size_t(index)];
  // The local extra field, at the local header's true place.
  uint64_t nameSize = 0, extraSize = 0;
  if (!zipReadLocalHeader(*source_, record.localHeader, nameSize, extraSize)) return zipresult::corrupt;
  std::vector<uint8_t> extra(extraSize);
  const uint64_t extraAt = record.localHeader + kZipLocalHeaderSize + nameSize;
  if (!extra.empty() && !zipSourceReadAt(*source_, extraAt, extra.data(), extra.size())) {
    return zipresult::readFailed;
  }

  EntryRecord entry;
  entry.index = index;
  // As minizip gives it: up to the first NUL.
  entry.rawName = record.name.c_str();
  entry.utf8Name = (record.flags & kUtf8NameFlag) != 0;
  entry.attributes = attributesFrom(record.external);
  entry.accessTime = entry.creationTime = entry.writeTime = timeFromDos(record.dosDate);
  applyUnixTimes(extra, entry);
  entry.compressedSize = int64_t(std::min<uint64_t>(record.compressedSize, INT64_MAX));
  entry.uncompressedSize = int64_t(std::min<uint64_t>(record.uncompressedSize, INT64_MAX));
  cached_ = std::move(entry);
  return zipresult::success;
}

zipResult ZipReader::fetch(int index) {
  if (usesDirectory()) return fetchFromDirectory(index);
  zipResult result = moveTo(index);
  if (result != zipresult::success) return result;
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(unz_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return zipresult::corrupt;
  // The whole name, terminated by us: minizip leaves a name that fills its
  // buffer unterminated.
  std::vector<char> name(info.size_filename + 1, '\0');
  if (unzGetCurrentFileInfo64(unz_, nullptr, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) {
    return zipresult::corrupt;
  }
  name[info.size_filename] = '\0';

  int method = 0, level = 0;
  if (unzOpenCurrentFile2(unz_, &method, &level, 1) != UNZ_OK) return zipresult::corrupt;
  std::vector<uint8_t> extra;
  const int extraSize = unzGetLocalExtrafield(unz_, nullptr, 0);
  if (extraSize < 0) {
    unzCloseCurrentFile(unz_);
    return zipresult::readFailed;
  }
  extra.resize(size_t(extraSize));
  if (extraSize > 0 && unzGetLocalExtrafield(unz_, extra.data(), unsigned(extraSize)) != extraSize) {
    unzCloseCurrentFile(unz_);
    return zipresult::readFailed;
  }
  unzCloseCurrentFile(unz_);

  EntryRecord entry;
  entry.index = index;
  entry.rawName = name.data();
  entry.utf8Name = (info.flag & kUtf8NameFlag) != 0;
  entry.attributes = attributesFrom(info.external_fa);
  entry.accessTime = entry.creationTime = entry.writeTime = timeFromDos(info.dosDate);
  applyUnixTimes(extra, entry);
  entry.compressedSize = int64_t(info.compressed_size);
  entry.uncompressedSize = int64_t(info.uncompressed_size);
  cached_ = std::move(entry);
  return zipresult::success;
}

std::pair<std::string_view, bool> ZipReader::rawName(int index) const {
  if (!usesDirectory()) return {walkedNames_[size_t(index)].first, walkedNames_[size_t(index)].second};
  const ZipCentralRecord& record = directory_.records()[size_t(index)];
  return {std::string_view(record.name.c_str()), (record.flags & kUtf8NameFlag) != 0};
}

bool ZipReader::nameMatches(int index, std::u16string_view name, bool ignoreCase) const {
  const auto [raw, utf8] = rawName(index);
  if (isAscii(raw)) {
    if (raw.size() != name.size()) return false;
    for (size_t i = 0; i < raw.size(); ++i) {
      const char16_t c = char16_t(raw[i]);
      if (ignoreCase ? foldCase(c) != foldCase(name[i]) : c != name[i]) return false;
    }
    return true;
  }
  EntryRecord named;
  named.rawName = raw;
  named.utf8Name = utf8;
  return sameName(named.wideName(), name, ignoreCase);
}

void ZipReader::buildNameIndex() {
  nameIndexBuilt_ = true;
  walkedNames_.clear();
  size_t count = directory_.records().size();
  if (!usesDirectory()) {
    // One walk through minizip's directory for the names alone; it ends at
    // the first record that cannot be read, as every walk would.
    abandonMemoryUnzip();
    for (int i = 0; i < count_ && moveTo(i) == zipresult::success; ++i) {
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(unz_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) break;
      std::vector<char> name(info.size_filename + 1, '\0');
      if (unzGetCurrentFileInfo64(unz_, nullptr, name.data(), uLong(name.size()), nullptr, 0, nullptr, 0) != UNZ_OK) {
        break;
      }
      walkedNames_.emplace_back(name.data(), (info.flag & kUtf8NameFlag) != 0);
    }
    count = walkedNames_.size();
  }
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  nameSlots_.assign(size, NameSlot());
  for (size_t i = 0; i < count; ++i) {
    const auto [raw, utf8] = rawName(int(i));
    uint32_t hash = 0;
    if (isAscii(raw)) {
      hash = foldedHash(raw);
    } else {
      EntryRecord named;
      named.rawName = raw;
      named.utf8Name = utf8;
      hash = foldedHash(named.wideName());
    }
    size_t at = hash & (size - 1);
    while (nameSlots_[at].index >= 0) at = (at + 1) & (size - 1);
    nameSlots_[at] = NameSlot{hash, int(i)};
  }
}

zipResult ZipReader::find(std::u16string_view name, bool ignoreCase, EntryRecord& entry) {
  if (!isOpen()) return zipresult::notInitialised;
  if (!nameIndexBuilt_) buildNameIndex();
  const uint32_t hash = foldedHash(name);
  const size_t mask = nameSlots_.size() - 1;
  for (size_t at = hash & mask; nameSlots_[at].index >= 0; at = (at + 1) & mask) {
    const NameSlot& slot = nameSlots_[at];
    // An entry that cannot be listed cannot be the one asked for; the ones
    // after it still can.
    if (slot.hash == hash && nameMatches(slot.index, name, ignoreCase) &&
        get(slot.index, entry) == zipresult::success) {
      return zipresult::success;
    }
  }
  return zipresult::notFound;
}

namespace {

// An entry's time as the file system takes it.
platform::files::FileTime fileTime(const timespec& time) { return {int64_t(time.tv_sec), int64_t(time.tv_nsec)}; }

}  // namespace

zipResult ZipReader::copyEntryTo(platform::DescriptorRef file, const EntryRecord& entry) {
  zipResult result = openData(entry.index);
  if (result != zipresult::success) return result;
  // One buffer for the archive's entries, made at the first.
  std::vector<uint8_t>& chunk = copyBuffer_;
  if (chunk.empty()) chunk.resize(kFileChunk);
  int64_t copied = 0;
  for (;;) {
    const int got = readData(chunk.data(), unsigned(chunk.size()));
    if (got == 0) break;
    if (got < 0) {
      // Data that could not be read or inflated: the result it always was,
      // with no write to blame.
      result = zipresult::writeFailed;
      break;
    }
    if (!files::writeAll(file, chunk.data(), size_t(got))) {
      // Kept for the caller: "no space left" says more than the code does.
      writeError_ = errno;
      result = zipresult::writeFailed;
      break;
    }
    copied += got;
  }
  const bool good = closeData();
  if (result != zipresult::success) return result;
  // The data is good only when the check sum matches and all of it came.
  if (!good || copied != entry.uncompressedSize) return zipresult::corrupt;
  return zipresult::success;
}

zipResult ZipReader::extractFolder(const EntryRecord& entry) {
  std::vector<std::u16string> parts;
  std::vector<std::string> utf8;
  if (!relativeParts(entry.wideName(), parts) || !partsInUtf8(parts, utf8)) return zipresult::createFailed;
  return folders_.reach(utf8, utf8.size(), true).valid() ? zipresult::success : zipresult::createFailed;
}

zipResult ZipReader::extractToFileName(const EntryRecord& entry, const char16_t* target) {
  FileTarget file;
  const zipResult resolved = resolveTarget(target, file);
  if (resolved != zipresult::success) return resolved;
  return writeInPlace(entry, file);
}

zipResult ZipReader::resolveTarget(const char16_t* target, FileTarget& file) const {
  std::u16string path(target);
  std::replace(path.begin(), path.end(), u'\\', u'/');
  std::u16string fileName;
  file.absolute = !path.empty() && path[0] == u'/';
  if (file.absolute) {
    // An absolute target is the caller's own path: its folder must exist.
    // One with a ".." part is refused, since it is how an entry name that
    // climbs out of the caller's root would show.
    if (hasParentPart(path)) return zipresult::createFailed;
    const size_t slash = path.rfind(u'/');
    fileName = path.substr(slash + 1);
    std::string parent;
    if (!zipreader::utf16ToUtf8(slash == 0 ? u"/" : path.substr(0, slash), parent)) return zipresult::createFailed;
    file.ownFolder = files::openFolder(parent);
  } else {
    std::vector<std::u16string> parts;
    if (!relativeParts(path, parts) || parts.empty() || path.back() == u'/' || !folders_.valid() ||
        !partsInUtf8(parts, file.parts)) {
      return zipresult::createFailed;
    }
    fileName = parts.back();
  }
  if (fileName.empty() || fileName == u"." || fileName == u".." || !zipreader::utf16ToUtf8(fileName, file.name)) {
    return zipresult::createFailed;
  }
  return zipresult::success;
}

zipResult ZipReader::writeInPlace(const EntryRecord& entry, FileTarget& target) {
  // Written under a temporary name beside its own and renamed over it once
  // complete and checked, so that no file cut short ever stands under the
  // name, and a bad entry never destroys the file it was to replace.
  const unsigned mode = (entry.attributes & zipAttributeReadOnly) ? 0444 : 0666;
  zipreader::PendingFile file;
  zipreader::TargetProblem problem = zipreader::TargetProblem::createFailed;
  // A folder kept from an earlier entry may have been removed since: a
  // failure there is tried once more on a fresh walk.
  for (int attempt = 0; attempt < 2 && problem == zipreader::TargetProblem::createFailed; ++attempt) {
    const platform::DescriptorRef folder =
        target.absolute ? target.ownFolder.get() : folders_.reach(target.parts, target.parts.size() - 1, attempt > 0);
    if (!folder.valid()) return zipresult::createFailed;
    problem = file.create(folder, target.name, mode);
    if (target.absolute) break;
  }
  if (problem != zipreader::TargetProblem::none) return zipresult::createFailed;

  zipResult result = copyEntryTo(file.descriptor(), entry);
  if (result == zipresult::success) {
    files::setTimes(file.descriptor(), fileTime(entry.accessTime), fileTime(entry.writeTime));
    switch (file.commit()) {
      case zipreader::TargetProblem::none: break;
      // A folder, a named pipe or a device stands under the name: kept.
      case zipreader::TargetProblem::folder:
      case zipreader::TargetProblem::special: result = zipresult::createFailed; break;
      default: result = zipresult::writeFailed; break;
    }
  }
  return result;
}

zipResult ZipReader::openData(int index) {
  if (usesDirectory() && (unz_ == nullptr || directory_.records()[size_t(index)].wide)) {
    return data_.open(*source_, directory_.records()[size_t(index)]);
  }
  const zipResult moved = moveTo(index);
  if (moved != zipresult::success) return moved;
  return unzOpenCurrentFile(unz_) == UNZ_OK ? zipresult::success : zipresult::corrupt;
}

int ZipReader::readData(uint8_t* buffer, unsigned length) {
  return data_.active() ? data_.read(buffer, length) : unzReadCurrentFile(unz_, buffer, length);
}

bool ZipReader::dataAtEnd() { return data_.active() ? data_.atEnd() : unzeof(unz_) != 0; }

bool ZipReader::closeData() {
  if (data_.active()) return data_.close();
  return unzCloseCurrentFile(unz_) != UNZ_CRCERROR;
}

zipResult ZipReader::finishMemoryUnzip() {
  const bool good = closeData();
  memoryIndex_ = -1;
  return !good || memoryDelivered_ != memoryExpected_ ? zipresult::corrupt : zipresult::success;
}

zipResult ZipReader::unzipToMemory(int index, uint8_t* buffer, unsigned length) {
  if (memoryIndex_ != index) {
    abandonMemoryUnzip();
    uint64_t expected = 0;
    if (usesDirectory()) {
      expected = directory_.records()[size_t(index)].uncompressedSize;
    } else {
      const zipResult moved = moveTo(index);
      if (moved != zipresult::success) return moved;
      unz_file_info64 info{};
      if (unzGetCurrentFileInfo64(unz_, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return zipresult::corrupt;
      expected = info.uncompressed_size;
    }
    const zipResult opened = openData(index);
    if (opened != zipresult::success) return opened;
    memoryIndex_ = index;
    memoryExpected_ = expected;
    memoryDelivered_ = 0;
  }
  unsigned filled = 0;
  while (filled < length) {
    const int got = readData(buffer + filled, length - filled);
    if (got < 0) {
      abandonMemoryUnzip();
      return zipresult::inflateFailed;
    }
    if (got == 0) return finishMemoryUnzip();
    filled += unsigned(got);
    memoryDelivered_ += unsigned(got);
  }
  return dataAtEnd() ? finishMemoryUnzip() : zipresult::moreData;
}

zipResult ZipReader::unzipEntryToFile(int index, void* target, unsigned length, int kind) {
  writeError_ = 0;
  if (!isOpen()) return zipresult::notInitialised;
  if (kind < zipFromHandle || kind > zipFromMemory || target == nullptr) return zipresult::badArguments;
  // A negative index would extract whatever entry minizip stands on.
  if (index < 0 || index >= count_) return zipresult::badArguments;
  if (kind == zipFromMemory) {
    if (length == 0) return zipresult::badArguments;
    return unzipToMemory(index, static_cast<uint8_t*>(target), length);
  }
  EntryRecord entry;
  const zipResult fetched = get(index, entry);
  if (fetched != zipresult::success) return fetched;
  if (kind == zipFromFileName) {
    if (entry.attributes & zipAttributeDirectory) return extractFolder(entry);
    return extractToFileName(entry, static_cast<const char16_t*>(target));
  }
  const platform::DescriptorRef fd(*static_cast<const int*>(target));
  const zipResult result = copyEntryTo(fd, entry);
  if (result == zipresult::success && files::isRegularFile(fd)) {
    files::setTimes(fd, fileTime(entry.accessTime), fileTime(entry.writeTime));
  }
  return result;
}

template <typename Entry, typename CopyName>
void fillEntry(const EntryRecord& record, Entry& entry, CopyName copyName) {
  std::memset(&entry, 0, sizeof entry);
  entry.index = record.index;
  copyName(entry.name);
  entry.attributes = record.attributes;
  entry.accessTime = record.accessTime;
  entry.creationTime = record.creationTime;
  entry.writeTime = record.writeTime;
  entry.compressedSize = record.compressedSize;
  entry.uncompressedSize = record.uncompressedSize;
}

void fillWide(const EntryRecord& record, ZipEntry& entry) {
  fillEntry(record, entry, [&](char16_t* name) {
    const std::u16string wide = record.wideName();
    size_t count = std::min(wide.size(), size_t(zipNameLength - 1));
    // Never keep half of a surrogate pair.
    if (count > 0 && count < wide.size() && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) --count;
    std::copy(wide.begin(), wide.begin() + long(count), name);
  });
}

void fillAnsi(const EntryRecord& record, ZipEntryAnsi& entry) {
  fillEntry(record, entry, [&](char* name) {
    const size_t count = std::min(record.rawName.size(), size_t(zipNameLength - 1));
    std::copy(record.rawName.begin(), record.rawName.begin() + long(count), name);
  });
}

const char* textOf(zipResult code) {
  switch (code) {
    case zipresult::success: return "Success";
    case zipresult::duplicateFailed: return "Culdn't duplicate handle";
    case zipresult::createFailed: return "Couldn't create/open file";
    case zipresult::allocationFailed: return "Failed to allocate memory";
    case zipresult::writeFailed: return "Error writing to file";
    case zipresult::notFound: return "File not found in the zipfile";
    case zipresult::moreData: return "Still more data to unzip";
    case zipresult::corrupt: return "Zipfile is corrupt or not a zipfile";
    case zipresult::readFailed: return "Error reading file";
    case zipresult::badArguments: return "Caller: faulty arguments";
    case zipresult::notMemoryArchive: return "Caller: can only get memory of a memory zipfile";
    case zipresult::memoryTooSmall: return "Caller: not enough space allocated for memory zipfile";
    case zipresult::previousError: return "Caller: there was a previous error";
    case zipresult::alreadyEnded: return "Caller: additions to the zip have already been ended";
    case zipresult::sizeWrong: return "Zip-bug: the anticipated size turned out wrong";
    case zipresult::partlyUnzipped: return "Caller: the file had already been partially unzipped";
    case zipresult::mixedModes: return "Caller: mixing creation and opening of zip";
    case zipresult::notInitialised: return "Zip-bug: internal initialisation not completed";
    case zipresult::cannotSeek: return "Zip-bug: trying to seek the unseekable";
    case zipresult::cannotChangeMind: return "Zip-bug: tried to change mind, but not allowed";
    case zipresult::inflateFailed: return "Zip-bug: an internal error during flation";
    default: return "unknown zip result code";
  }
}

}  // namespace

struct ZipHandle {
  int kind;
  ZipReader* reader;
};

namespace {

// The result of a call, also left for lastZipResult, with the reason of a
// failed write beside it.
zipResult report(zipResult result, int writeError = 0) {
  lastZipResult = result;
  lastZipWriteError = result == zipresult::writeFailed ? writeError : 0;
  return result;
}

zipResult checkHandle(const ZipHandle* handle) {
  if (handle == nullptr || handle->reader == nullptr) return zipresult::badArguments;
  if (handle->kind != 1) return zipresult::mixedModes;
  return zipresult::success;
}

}  // namespace

ZipHandle* openZipArchive(const void* source, unsigned length, int kind) {
  auto reader = std::make_unique<ZipReader>();
  const zipResult result = reader->open(source, length, kind);
  report(result);
  if (result != zipresult::success) return nullptr;
  return new ZipHandle{1, reader.release()};
}

zipResult getZipEntry(ZipHandle* handle, int index, ZipEntry& entry) {
  if (const zipResult bad = checkHandle(handle)) return report(bad);
  EntryRecord record;
  const zipResult result = handle->reader->get(index, record);
  if (result == zipresult::success) fillWide(record, entry);
  return report(result);
}

zipResult getZipEntryAnsi(ZipHandle* handle, int index, ZipEntryAnsi& entry) {
  if (const zipResult bad = checkHandle(handle)) return report(bad);
  EntryRecord record;
  const zipResult result = handle->reader->get(index, record);
  if (result == zipresult::success) fillAnsi(record, entry);
  return report(result);
}

zipResult findZipEntry(ZipHandle* handle, const char16_t* name, bool ignoreCase, int& index, ZipEntry& entry) {
  index = -1;
  if (const zipResult bad = checkHandle(handle)) return report(bad);
  if (name == nullptr) return report(zipresult::badArguments);
  EntryRecord record;
  const zipResult result = handle->reader->find(name, ignoreCase, record);
  if (result == zipresult::success) {
    index = record.index;
    fillWide(record, entry);
    return report(result);
  }
  std::memset(&entry, 0, sizeof entry);
  entry.index = -1;
  return report(result);
}

zipResult extractZipEntry(ZipHandle* handle, int index, void* target, unsigned length, int kind) {
  if (const zipResult bad = checkHandle(handle)) return report(bad);
  const zipResult result = handle->reader->unzipEntryToFile(index, target, length, kind);
  return report(result, handle->reader->writeError());
}

zipResult extractZipEntry(ZipHandle* handle, int index, const char16_t* fileName) {
  return extractZipEntry(handle, index, const_cast<char16_t*>(fileName), 0, zipFromFileName);
}

zipResult closeZipArchive(ZipHandle* handle) {
  if (const zipResult bad = checkHandle(handle)) return report(bad);
  const zipResult result = handle->reader->close();
  delete handle->reader;
  delete handle;
  return report(result);
}

unsigned formatZipMessage(zipResult code, char* buffer, unsigned size) {
  const char* text = textOf(code == zipresult::last ? lastZipResult : code);
  const unsigned length = unsigned(std::strlen(text));
  if (buffer != nullptr && size > 0) {
    const unsigned copied = std::min(length, size - 1);
    std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
  }
  return length;
}

bool zipEntryNameIsSafe(const char16_t* name) {
  if (name == nullptr) return false;
  std::vector<std::u16string> parts;
  return relativeParts(name, parts) && !parts.empty();
}
