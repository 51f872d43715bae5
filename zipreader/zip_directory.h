// The archive's central directory as we read it ourselves, beside minizip:
// the end records (with their 64-bit forms), the bytes that stand before the
// archive when its offsets were not moved with it, and each entry's central
// record with the 64-bit sizes and offset of its extended-information field
// put in place of the 32-bit stand-ins.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zipreader/zip_source.h"

struct ZipCentralRecord {
  // Where the record stands in the central directory, as minizip counts it
  // (from the declared start of the archive, without the prefix).
  uint64_t centralOffset = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t dosDate = 0;
  uint32_t crc = 0;
  uint64_t compressedSize = 0;
  uint64_t uncompressedSize = 0;
  // The local header's position in the source (prefix included).
  uint64_t localHeader = 0;
  uint32_t external = 0;
  std::string name;
  // A size or the offset came from the extended-information field: minizip
  // keeps the 32-bit stand-in for it, so the entry's data is read by us.
  bool wide = false;
};

class ZipDirectory {
 public:
  // Reads the end records and the whole central directory; false when they
  // do not add up, and the directory stays empty. An end record that claims
  // more entries than the directory's bytes can hold (each central record
  // takes at least 46) is not believed: the records that stand in the
  // directory are taken instead, up to the first that does not read.
  bool read(ZipSource& source);

  const std::vector<ZipCentralRecord>& records() const { return records_; }
  uint64_t prefix() const { return prefix_; }
  // Whether the archive ends with the 64-bit end record and its locator.
  bool hasWideEnd() const { return wideEnd_; }
  // Whether the 64-bit end record stood elsewhere than its locator says (right
  // before the locator, in an archive with bytes put before it). minizip
  // then takes the ordinary end record's offsets and counts the prefix too
  // long by the 64-bit records' size, so it cannot find the entries' data.
  bool wideEndMoved() const { return wideEndMoved_; }
  // Whether the end record claimed more entries than the directory holds.
  bool countOverclaimed() const { return overclaimed_; }

 private:
  std::vector<ZipCentralRecord> records_;
  uint64_t prefix_ = 0;
  bool wideEnd_ = false;
  bool wideEndMoved_ = false;
  bool overclaimed_ = false;
};

// The most entries a central directory of that many bytes can hold.
constexpr uint64_t zipEntriesThatFit(uint64_t directoryBytes) { return directoryBytes / 46; }

// Reads exactly size bytes at a position of the source; false otherwise.
bool zipSourceReadAt(ZipSource& source, uint64_t position, void* buffer, size_t size);

// The local header at a position: the sizes of its name and extra field,
// which follow its 30 bytes. False when it cannot be read or is none.
bool zipReadLocalHeader(ZipSource& source, uint64_t position, uint64_t& nameSize, uint64_t& extraSize);
constexpr uint64_t kZipLocalHeaderSize = 30;
