// A binary block read where it lies, in the bytes of a file (mapped) or of a
// private copy of it: the arrays and areas are not copied at load. Every
// access decodes in the file's byte order and checks what it reads against
// the sizes found at load, so bytes that change underneath (a mapped file
// rewritten in place) give wrong or empty texts but never a read outside the
// block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/bucket_index.h"
#include "dictionary/byte_io.h"
#include "dictionary/hash_chains.h"
#include "dictionary/loquary_string.h"

namespace vandrel_private {

struct StagedBlock;

// Where the parts of a block lie. Arrays are raw, in the file's byte order.
struct BlockLayout {
  const uint8_t* start = nullptr;  // the block's first byte (its base field)
  size_t length = 0;               // up to the end of its extra texts
  bool big = false;
  bool keys = true;
  uint32_t fileBase = 0;
  uint32_t count = 0;
  uint32_t live = 0;  // counted from the key lengths, never taken from the file
  uint32_t bucketRecords = 0;
  uint64_t bucketItemCount = 0;  // entries of all bucket records together
  uint32_t keyBytes = 0;
  uint32_t valueBytes = 0;
  uint32_t extras = 0;
  uint32_t extraBytes = 0;
  const uint8_t* keyOffsets = nullptr;
  const uint8_t* keyLengths = nullptr;
  const uint8_t* valueOffsets = nullptr;
  const uint8_t* valueLengths = nullptr;
  const uint8_t* keyArea = nullptr;
  const uint8_t* valueArea = nullptr;
  const uint8_t* bucketIds = nullptr;
  const uint8_t* bucketCounts = nullptr;
  const uint8_t* bucketItems = nullptr;
  const uint8_t* extraItems = nullptr;
  const uint8_t* extraOffsets = nullptr;
  const uint8_t* extraLengths = nullptr;
  const uint8_t* extraArea = nullptr;

  [[gnu::always_inline]] uint16_t U16(const uint8_t* array, size_t i) const {
    return big ? platform::byte_order::readBigEndian16(array + 2 * i)
               : platform::byte_order::readLittleEndian16(array + 2 * i);
  }
  [[gnu::always_inline]] uint32_t U32(const uint8_t* array, size_t i) const {
    return big ? platform::byte_order::readBigEndian32(array + 4 * i)
               : platform::byte_order::readLittleEndian32(array + 4 * i);
  }
};

// Reads one block from the reader and checks all of it: every run inside its
// area, bucket ids below 1021, bucket items inside the block, extra texts in
// strictly ascending item order. False (the reader's place then undefined)
// at the first field that does not fit.
bool ParseBlockLayout(ByteReader& r, bool big, BlockLayout& layout);

// The block as the table's own arrays: from a private copy of its bytes,
// checked again, so a mapped file that changed since it was parsed is caught
// here. False when the copy no longer holds a sound block.
bool StageBlockCopy(const BlockLayout& layout, StagedBlock& staged);

class InPlaceBlock {
 public:
  // Null unless the block can serve lookups as it lies: keys stored, each
  // bucket id once, at least one live item. `keeper` holds the bytes.
  static std::shared_ptr<const InPlaceBlock> Make(const BlockLayout& layout, std::shared_ptr<const void> keeper);

  const BlockLayout& Layout() const { return layout_; }
  uint32_t Count() const { return layout_.count; }
  uint32_t Live() const { return layout_.live; }

  // Lookup scratch, owned by the caller (one table), empty at first: how
  // often each bucket record was searched, and for a record searched more
  // than once a digest of each listed item's key, so that later searches
  // read only the keys whose digest matches. A first search reads the key
  // lengths instead, so that a dictionary asked a few questions never reads
  // the keys of whole buckets. A copy starts empty.
  struct Scratch {
    Scratch() = default;
    Scratch(const Scratch&) {}
    Scratch& operator=(const Scratch&) {
      searches.clear();
      digests.reset();
      return *this;
    }
    std::vector<uint8_t> searches;        // per record: 0, 1, or 2 = digests made
    std::unique_ptr<uint32_t[]> digests;  // per bucket item, valid for records at 2
  };

  // Items are numbered from 0, as in a table that held nothing else. The
  // first listed item whose key equals the bytes, or -1.
  int Find(const void* key, size_t length, Scratch& scratch) const;
  bool IsLive(uint32_t item) const { return item < layout_.count && layout_.U16(layout_.keyLengths, item) != 0; }
  // Empty for a deleted item (and for one whose run no longer fits).
  std::string_view Key(uint32_t item) const;
  vandrel::LoquaryString Value(uint32_t item) const;
  vandrel::LoquaryString Extra(uint32_t item) const;

 private:
  InPlaceBlock(const BlockLayout& layout, std::shared_ptr<const void> keeper)
      : layout_(layout), keeper_(std::move(keeper)) {}
  // A run of an area as UTF-16 units in machine order.
  vandrel::LoquaryString Units(const uint8_t* area, uint32_t areaSize, uint32_t offset, uint16_t length) const;

  BlockLayout layout_;
  std::shared_ptr<const void> keeper_;
  // Bucket id -> its record; record j lists the entries starts_[j] up to
  // starts_[j + 1] of the bucket item list. Both sized from the records.
  BucketIndex records_;
  std::vector<uint32_t> starts_;
};

}  // namespace vandrel_private
