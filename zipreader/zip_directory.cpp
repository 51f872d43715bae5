#include "zipreader/zip_directory.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kWideEndSignature = 0x06064b50;
constexpr uint32_t kWideLocatorSignature = 0x07064b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr size_t kEndSize = 22;
constexpr size_t kWideEndSize = 56;
constexpr size_t kWideLocatorSize = 20;
constexpr size_t kCentralSize = 46;
constexpr uint32_t kNarrowStandIn = 0xFFFFFFFF;
constexpr uint16_t kWideFieldId = 0x0001;

using platform::byte_order::readLittleEndian16;
using platform::byte_order::readLittleEndian32;
using platform::byte_order::readLittleEndian64;

// The size is the position after seeking to the end (whence 2); a failed seek gives 0, which
// findEnd then refuses as too small.
uint64_t sourceSize(ZipSource& source) {
  if (zipSourceSeek(&source, 0, 2) != 0) return 0;
  return uint64_t(zipSourceTell(&source));
}

// The last end record in the archive's final 64 KiB and 22 bytes.
bool findEnd(ZipSource& source, uint64_t size, uint64_t& at, std::vector<uint8_t>& end) {
  if (size < kEndSize) return false;
  // An end record may carry a comment of up to 65535 bytes, so it starts at most that far plus 22
  // bytes before the end; smaller archives are read whole.
  const uint64_t span = std::min<uint64_t>(size, 0xFFFF + kEndSize);
  std::vector<uint8_t> tail(span);
  if (!zipSourceReadAt(source, size - span, tail.data(), tail.size())) return false;
  // Scanning from the last possible start downward finds the latest signature; with a 100-byte
  // tail, i starts at 78. The i-- > 0 form also tests index 0 without wrapping below zero.
  for (size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (readLittleEndian32(&tail[i]) == kEndSignature) {
      at = size - span + i;
      end.assign(tail.begin() + long(i), tail.begin() + long(i + kEndSize));
      return true;
    }
  }
  return false;
}

// The extended-information field of a central record: each 64-bit value is
// there only when its 32-bit field holds the stand-in, in this order.
void applyWideField(const uint8_t* extra, size_t size, ZipCentralRecord& record, uint32_t narrowCompressed,
                    uint32_t narrowUncompressed, uint32_t narrowOffset, uint64_t& offset) {
  size_t pos = 0;
  while (pos + 4 <= size) {
    const uint16_t id = readLittleEndian16(extra + pos);
    const size_t length = readLittleEndian16(extra + pos + 2);
    const uint8_t* data = extra + pos + 4;
    // A field whose declared length runs past the extra block ends the search, and the record
    // keeps its 32-bit values.
    if (pos + 4 + length > size) return;
    if (id == kWideFieldId) {
      size_t at = 0;
      auto take = [&](uint32_t narrow, uint64_t& value) {
        if (narrow != kNarrowStandIn) return;
        if (at + 8 > length) return;
        value = readLittleEndian64(data + at);
        at += 8;
        record.wide = true;
      };
      take(narrowUncompressed, record.uncompressedSize);
      take(narrowCompressed, record.compressedSize);
      take(narrowOffset, offset);
      return;
    }
    pos += 4 + length;
  }
}

}  // namespace

bool zipSourceReadAt(ZipSource& source, uint64_t position, void* buffer, size_t size) {
  // Positions above INT64_MAX cannot be passed to the signed seek, so they fail rather than turn
  // negative.
  if (position > uint64_t(INT64_MAX) || zipSourceSeek(&source, int64_t(position), 0) != 0) return false;
  return zipSourceRead(buffer, 1, size, &source) == size;
}

bool zipReadLocalHeader(ZipSource& source, uint64_t position, uint64_t& nameSize, uint64_t& extraSize) {
  uint8_t header[kZipLocalHeaderSize];
  if (!zipSourceReadAt(source, position, header, sizeof header) || readLittleEndian32(header) != 0x04034b50)
    return false;
  nameSize = readLittleEndian16(header + 26);
  extraSize = readLittleEndian16(header + 28);
  return true;
}

bool ZipDirectory::read(ZipSource& source) {
  // Records are cleared first, so a failed read leaves none from an earlier archive.
  records_.clear();
  prefix_ = 0;
  wideEnd_ = false;
  wideEndMoved_ = false;
  overclaimed_ = false;
  const uint64_t size = sourceSize(source);
  uint64_t endAt = 0;
  std::vector<uint8_t> end;
  if (!findEnd(source, size, endAt, end)) return false;
  // The end record holds the total entry count at 10, the directory's size at 12 and its offset at
  // 16.
  uint64_t count = readLittleEndian16(&end[10]);
  uint64_t directorySize = readLittleEndian32(&end[12]);
  uint64_t directoryOffset = readLittleEndian32(&end[16]);
  // Where the directory really ends: at the 64-bit end record when there is
  // one, else at the end record.
  uint64_t directoryEnd = endAt;

  uint8_t locator[kWideLocatorSize];
  // The 20-byte locator, when present, stands immediately before the end record.
  if (endAt >= kWideLocatorSize && zipSourceReadAt(source, endAt - kWideLocatorSize, locator, sizeof locator) &&
      readLittleEndian32(locator) == kWideLocatorSignature) {
    // The record stands where the locator says, or, in an archive with bytes
    // before it, right before the locator.
    uint8_t wide[kWideEndSize];
    const uint64_t declared = readLittleEndian64(locator + 8);
    const uint64_t before = endAt - kWideLocatorSize;
    uint64_t wideAt = declared;
    bool found = zipSourceReadAt(source, declared, wide, sizeof wide) && readLittleEndian32(wide) == kWideEndSignature;
    // The fallback position is the locator's start minus the record's 56 bytes.
    if (!found && before >= kWideEndSize) {
      wideAt = before - kWideEndSize;
      found = zipSourceReadAt(source, wideAt, wide, sizeof wide) && readLittleEndian32(wide) == kWideEndSignature;
    }
    if (!found) return false;
    count = readLittleEndian64(wide + 32);
    directorySize = readLittleEndian64(wide + 40);
    directoryOffset = readLittleEndian64(wide + 48);
    directoryEnd = wideAt;
    wideEndMoved_ = wideAt != declared;
  }
  // Comparing the size with the remaining span avoids overflowing offset plus size. For example,
  // with directoryEnd 1000, offset 200 and size 300, the prefix is 500.
  if (directoryOffset > directoryEnd || directorySize > directoryEnd - directoryOffset) return false;
  prefix_ = directoryEnd - directoryOffset - directorySize;
  wideEnd_ = directoryEnd != endAt;
  // Each record takes at least its fixed part: a count that cannot fit is
  // not believed, and the records that are there are read instead. Walking
  // by such a count would ask for entries that do not exist, one by one.
  const bool overclaimed = count > zipEntriesThatFit(directorySize);
  // A 460-byte directory can hold at most 10 records, so a claimed count of 5000 becomes 10.
  if (overclaimed) count = zipEntriesThatFit(directorySize);

  std::vector<uint8_t> directory(directorySize);
  if (!zipSourceReadAt(source, prefix_ + directoryOffset, directory.data(), directory.size())) return false;
  std::vector<ZipCentralRecord> records;
  records.reserve(count);
  size_t pos = 0;
  for (uint64_t i = 0; i < count; ++i) {
    const bool fixedPartFits = pos + kCentralSize <= directory.size();
    if (!fixedPartFits || readLittleEndian32(&directory[pos]) != kCentralSignature) {
      // Under an overclaimed count, the records read so far are kept; otherwise one bad record
      // fails the whole read.
      if (overclaimed) break;
      return false;
    }
    const uint8_t* header = &directory[pos];
    const size_t nameSize = readLittleEndian16(header + 28);
    const size_t extraSize = readLittleEndian16(header + 30);
    const size_t commentSize = readLittleEndian16(header + 32);
    const size_t recordSize = kCentralSize + nameSize + extraSize + commentSize;
    if (pos + recordSize > directory.size()) {
      if (overclaimed) break;
      return false;
    }
    ZipCentralRecord record;
    // The central offset leaves out the prefix, while localHeader below includes it.
    record.centralOffset = directoryOffset + pos;
    record.flags = readLittleEndian16(header + 8);
    record.method = readLittleEndian16(header + 10);
    // The date goes in the high 16 bits and the time in the low 16.
    record.dosDate = uint32_t(readLittleEndian16(header + 14)) << 16 | readLittleEndian16(header + 12);
    record.crc = readLittleEndian32(header + 16);
    const uint32_t compressed = readLittleEndian32(header + 20);
    const uint32_t uncompressed = readLittleEndian32(header + 24);
    const uint32_t offset32 = readLittleEndian32(header + 42);
    record.compressedSize = compressed;
    record.uncompressedSize = uncompressed;
    record.external = readLittleEndian32(header + 38);
    record.name.assign(reinterpret_cast<const char*>(header + kCentralSize), nameSize);
    uint64_t offset = offset32;
    applyWideField(header + kCentralSize + nameSize, extraSize, record, compressed, uncompressed, offset32, offset);
    record.localHeader = prefix_ + offset;
    records.push_back(std::move(record));
    pos += recordSize;
  }
  if (overclaimed && records.empty()) return false;
  records_ = std::move(records);
  overclaimed_ = overclaimed;
  return true;
}
