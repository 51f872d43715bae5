#include "dictionary/in_place_block.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "dictionary/fast_array.h"

namespace vandrel_private {
namespace {

bool runInside(uint32_t offset, uint16_t length, size_t areaSize) {
  return length == 0 || (offset <= areaSize && length <= areaSize - offset);
}

// An array of `count` fields of `width` bytes at the reader's place.
bool array(ByteReader& r, uint64_t count, size_t width, const uint8_t** at) {
  return count <= r.Remaining() / width && r.Skip(count * width, at);
}

template <typename T>
void decode(const BlockLayout& l, const uint8_t* array, uint64_t count, std::vector<T>& out) {
  out.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < out.size(); ++i) {
    if constexpr (sizeof(T) == 2) {
      out[i] = l.U16(array, i);
    } else {
      out[i] = l.U32(array, i);
    }
  }
}

void copyArea(const uint8_t* area, uint32_t size, bool big, std::vector<uint8_t>& out) {
  out.assign(area, area + size);
  SwapUnitsIfNeeded(out, big);
}

// Fields in one order of bytes chosen at compile time, read whole, so that
// the loops over every item below run as vector code.
template <bool Big>
uint32_t field32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  if constexpr (Big != (std::endian::native == std::endian::big)) v = __builtin_bswap32(v);
  return v;
}
template <bool Big>
uint32_t field16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  if constexpr (Big != (std::endian::native == std::endian::big)) v = __builtin_bswap16(v);
  return v;
}

// The loops over every item, without early exits so that they run straight
// through as vector code.

// Whether each of `count` runs (u32 offsets, u16 lengths) is empty or lies
// inside an area of `size` bytes; `nonEmpty` gets the number with a length.
template <bool Big>
[[gnu::always_inline]] inline bool runsInsideLoop(const uint8_t* offsets, const uint8_t* lengths, size_t count,
                                                  uint32_t size, uint32_t* nonEmpty) {
  uint32_t outside = 0;
  uint32_t counted = 0;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t offset = field32<Big>(offsets + 4 * i);
    const uint32_t length = field16<Big>(lengths + 2 * i);
    const uint32_t end = offset + length;  // below offset when it wrapped
    outside |= uint32_t(length != 0) & (uint32_t(end > size) | uint32_t(end < offset));
    counted += length != 0;
  }
  *nonEmpty = counted;
  return outside == 0;
}

// The largest of `n` u32 or u16 fields.
template <bool Big, int Width>
[[gnu::always_inline]] inline uint32_t highestLoop(const uint8_t* fields, size_t n) {
  uint32_t most = 0;
  for (size_t k = 0; k < n; ++k) {
    const uint32_t v = Width == 4 ? field32<Big>(fields + 4 * k) : field16<Big>(fields + 2 * k);
    most = v > most ? v : most;
  }
  return most;
}

// Fields in the machine's own order (every file but a big-endian one, here)
// go through loops compiled for each vector unit the processor may have; the
// widest it has is chosen when the program starts.
constexpr bool kNativeBig = std::endian::native == std::endian::big;
// The choice is made by the dynamic loader before the program runs, which a
// thread-sanitizer build cannot take (its runtime is not up yet): that build
// keeps the plain loop.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZERIN_NO_VECTOR_CHOICE 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZERIN_NO_VECTOR_CHOICE 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(ZERIN_NO_VECTOR_CHOICE)
#define EACH_VECTOR_UNIT __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define EACH_VECTOR_UNIT [[gnu::noinline]]
#endif
EACH_VECTOR_UNIT bool runsInsideNative(const uint8_t* offsets, const uint8_t* lengths, size_t count, uint32_t size,
                                       uint32_t* nonEmpty) {
  return runsInsideLoop<kNativeBig>(offsets, lengths, count, size, nonEmpty);
}
EACH_VECTOR_UNIT uint32_t highest32Native(const uint8_t* fields, size_t n) {
  return highestLoop<kNativeBig, 4>(fields, n);
}
EACH_VECTOR_UNIT uint32_t highest16Native(const uint8_t* fields, size_t n) {
  return highestLoop<kNativeBig, 2>(fields, n);
}
#undef EACH_VECTOR_UNIT

template <bool Big>
bool runsInside(const uint8_t* offsets, const uint8_t* lengths, size_t count, uint32_t size, uint32_t* nonEmpty) {
  if constexpr (Big == kNativeBig) {
    return runsInsideNative(offsets, lengths, count, size, nonEmpty);
  } else {
    return runsInsideLoop<Big>(offsets, lengths, count, size, nonEmpty);
  }
}
template <bool Big>
uint32_t highest32(const uint8_t* fields, size_t n) {
  if constexpr (Big == kNativeBig) {
    return highest32Native(fields, n);
  } else {
    return highestLoop<Big, 4>(fields, n);
  }
}
template <bool Big>
uint32_t highest16(const uint8_t* fields, size_t n) {
  if constexpr (Big == kNativeBig) {
    return highest16Native(fields, n);
  } else {
    return highestLoop<Big, 2>(fields, n);
  }
}

// The sum of `n` u32 fields.
template <bool Big>
uint64_t sum32(const uint8_t* fields, size_t n) {
  uint64_t sum = 0;
  for (size_t k = 0; k < n; ++k) sum += field32<Big>(fields + 4 * k);
  return sum;
}

// Every key and value run inside its area; the live items counted.
template <bool Big>
bool checkRuns(BlockLayout& l) {
  uint32_t withValue;
  if (!runsInside<Big>(l.valueOffsets, l.valueLengths, l.count, l.valueBytes, &withValue)) return false;
  if (!l.keys) {
    l.live = l.count;
    return true;
  }
  return runsInside<Big>(l.keyOffsets, l.keyLengths, l.count, l.keyBytes, &l.live);
}

// The bucket records: every id below 1021, and every item number of every
// record (the records' lists lie one after another) an item of the block.
template <bool Big>
bool readBuckets(ByteReader& r, BlockLayout& l) {
  if (l.bucketRecords > kBucketCount) return false;
  if (!array(r, l.bucketRecords, 2, &l.bucketIds) || !array(r, l.bucketRecords, 4, &l.bucketCounts)) return false;
  if (l.bucketRecords > 0 && highest16<Big>(l.bucketIds, l.bucketRecords) >= kBucketCount) return false;
  const uint64_t items = sum32<Big>(l.bucketCounts, l.bucketRecords);
  if (!array(r, items, 4, &l.bucketItems)) return false;
  if (items > 0 && highest32<Big>(l.bucketItems, items) >= l.count) return false;
  l.bucketItemCount = items;
  return true;
}

}  // namespace

bool ParseBlockLayout(ByteReader& r, bool big, BlockLayout& l) {
  l = BlockLayout();
  l.big = big;
  r.Skip(0, &l.start);
  uint8_t keysFlag;
  uint32_t fileLive;  // recounted below
  if (!r.U32(l.fileBase, big) || !r.U8(keysFlag) || !r.U32(l.count, big) || !r.U32(fileLive, big) ||
      !r.U32(l.bucketRecords, big)) {
    return false;
  }
  l.keys = keysFlag != 'N';
  const uint32_t count = l.count;
  if (l.keys && !r.U32(l.keyBytes, big)) return false;
  if (!r.U32(l.valueBytes, big)) return false;
  if (l.keys && (!array(r, count, 4, &l.keyOffsets) || !array(r, count, 2, &l.keyLengths))) return false;
  if (!array(r, count, 4, &l.valueOffsets) || !array(r, count, 2, &l.valueLengths)) return false;
  if (l.keys && !r.Skip(l.keyBytes, &l.keyArea)) return false;
  if (!r.Skip(l.valueBytes, &l.valueArea)) return false;

  if (l.keys && !(big ? readBuckets<true>(r, l) : readBuckets<false>(r, l))) return false;

  if (!r.U32(l.extras, big)) return false;
  if (l.extras > 0) {
    if (!r.U32(l.extraBytes, big) || !array(r, l.extras, 4, &l.extraItems) || !array(r, l.extras, 4, &l.extraOffsets) ||
        !array(r, l.extras, 2, &l.extraLengths) || !r.Skip(l.extraBytes, &l.extraArea)) {
      return false;
    }
    for (uint32_t e = 0; e < l.extras; ++e) {
      // Looked up by binary search: strictly ascending items of this block.
      const uint32_t item = l.U32(l.extraItems, e);
      if (item >= count || (e > 0 && item <= l.U32(l.extraItems, e - 1))) return false;
      if (!runInside(l.U32(l.extraOffsets, e), l.U16(l.extraLengths, e), l.extraBytes)) return false;
    }
  }

  if (!(big ? checkRuns<true>(l) : checkRuns<false>(l))) return false;
  const uint8_t* end;
  r.Skip(0, &end);
  l.length = static_cast<size_t>(end - l.start);
  return true;
}

bool StageBlockCopy(const BlockLayout& layout, StagedBlock& staged) {
  const std::vector<uint8_t> bytes(layout.start, layout.start + layout.length);
  ByteReader r(bytes.data(), bytes.size());
  BlockLayout l;
  if (!ParseBlockLayout(r, layout.big, l)) return false;

  DictionaryBlock& b = staged.block;
  b.keys = l.keys;
  b.count = l.count;
  if (l.keys) {
    decode(l, l.keyOffsets, l.count, b.keyOffsets);
    decode(l, l.keyLengths, l.count, b.keyLengths);
    b.keyArea.assign(l.keyArea, l.keyArea + l.keyBytes);
  }
  decode(l, l.valueOffsets, l.count, b.valueOffsets);
  decode(l, l.valueLengths, l.count, b.valueLengths);
  copyArea(l.valueArea, l.valueBytes, l.big, b.valueArea);

  if (l.keys) {
    staged.buckets.reserve(l.bucketRecords);
    const uint8_t* items = l.bucketItems;
    for (uint32_t j = 0; j < l.bucketRecords; ++j) {
      const uint32_t n = l.U32(l.bucketCounts, j);
      std::vector<uint32_t> list;
      decode(l, items, n, list);
      items += size_t{n} * 4;
      staged.buckets.emplace_back(l.U16(l.bucketIds, j), std::move(list));
    }
  }

  if (l.extras > 0) {
    decode(l, l.extraItems, l.extras, b.extraItems);
    decode(l, l.extraOffsets, l.extras, b.extraOffsets);
    decode(l, l.extraLengths, l.extras, b.extraLengths);
    copyArea(l.extraArea, l.extraBytes, l.big, b.extraArea);
  }
  staged.fileBase = l.fileBase;
  return true;
}

namespace {

// Where each bucket record's items begin in the bucket item list, and where
// the last one ends; false when they run past the items that were checked
// (the bytes changed since).
template <bool Big>
bool recordStarts(const BlockLayout& l, std::vector<uint32_t>& starts) {
  starts.resize(size_t{l.bucketRecords} + 1);
  uint64_t at = 0;
  for (size_t j = 0; j < l.bucketRecords; ++j) {
    starts[j] = static_cast<uint32_t>(at);
    at += field32<Big>(l.bucketCounts + 4 * j);
    at = at > l.bucketItemCount ? UINT64_MAX >> 1 : at;
  }
  starts[l.bucketRecords] = static_cast<uint32_t>(at);
  return at <= l.bucketItemCount;
}

template <bool Big>
bool indexRecords(const BlockLayout& l, BucketIndex& records) {
  // An id out of range means the bytes changed since they were checked.
  bool inRange = true;
  const bool unique = records.Build(l.bucketRecords, [&](size_t j) {
    const uint32_t id = field16<Big>(l.bucketIds + 2 * j);
    inRange &= id < kBucketCount;
    return id < kBucketCount ? id : 0;
  });
  return inRange && unique;
}

}  // namespace

std::shared_ptr<const InPlaceBlock> InPlaceBlock::Make(const BlockLayout& layout, std::shared_ptr<const void> keeper) {
  if (!layout.keys || layout.live == 0) return nullptr;
  std::shared_ptr<InPlaceBlock> block(new InPlaceBlock(layout, std::move(keeper)));
  // A repeated id joins lists, which only the table's own arrays do.
  const bool indexed =
      layout.big ? indexRecords<true>(layout, block->records_) && recordStarts<true>(layout, block->starts_)
                 : indexRecords<false>(layout, block->records_) && recordStarts<false>(layout, block->starts_);
  return indexed ? block : nullptr;
}

namespace {

// A quick digest of a key: its length and three 8-byte words (its start,
// middle and end), or every byte of a shorter key. Keys that differ only
// elsewhere share a digest and are told apart by their bytes.
uint32_t keyDigest(const void* key, size_t length) {
  const auto* bytes = static_cast<const uint8_t*>(key);
  uint64_t a = 0;
  uint64_t b = 0;
  uint64_t c = 0;
  if (length >= 8) {
    std::memcpy(&a, bytes, 8);
    std::memcpy(&b, bytes + length / 2 - 4, 8);
    std::memcpy(&c, bytes + length - 8, 8);
  } else if (length > 0) {
    std::memcpy(&a, bytes, length);
  }
  const uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ (b * 0xC2B2AE3D27D4EB4Full) ^ (c * 0x165667B19E3779F9ull) ^ length;
  return static_cast<uint32_t>(h >> 32) ^ static_cast<uint32_t>(h);
}

}  // namespace

int InPlaceBlock::Find(const void* key, size_t length, Scratch& scratch) const {
  const BlockLayout& l = layout_;
  const uint32_t record = records_.Find(HashKeyBytes(key, length));
  if (record == BucketIndex::kNone) return -1;
  const uint32_t first = starts_[record];
  const uint32_t n = starts_[record + 1] - first;
  if (n == 0) return -1;
  // The first listed item whose key has the length and the bytes.
  const auto matches = [&](uint32_t item) {
    if (item >= l.count || l.U16(l.keyLengths, item) != length) return false;
    const uint32_t offset = l.U32(l.keyOffsets, item);
    return runInside(offset, static_cast<uint16_t>(length), l.keyBytes) &&
           std::memcmp(l.keyArea + offset, key, length) == 0;
  };

  if (scratch.searches.empty()) scratch.searches.assign(starts_.size() - 1, 0);
  uint8_t& searches = scratch.searches[record];
  if (searches == 0) {
    searches = 1;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t item = l.U32(l.bucketItems, first + k);
      if (matches(item)) return static_cast<int>(item);
    }
    return -1;
  }
  if (!scratch.digests) scratch.digests.reset(new uint32_t[starts_.back()]);
  uint32_t* const listed = scratch.digests.get() + first;
  if (searches == 1) {
    searches = 2;
    for (uint32_t k = 0; k < n; ++k) {
      const uint32_t item = l.U32(l.bucketItems, first + k);
      const std::string_view itemKey = item < l.count ? Key(item) : std::string_view();
      listed[k] = keyDigest(itemKey.data(), itemKey.size());
    }
  }
  const uint32_t wanted = keyDigest(key, length);
  for (uint32_t k = 0; k < n; ++k) {
    // Equal keys have equal digests; the bytes decide.
    if (listed[k] != wanted) continue;
    const uint32_t item = l.U32(l.bucketItems, first + k);
    if (matches(item)) return static_cast<int>(item);
  }
  return -1;
}

std::string_view InPlaceBlock::Key(uint32_t item) const {
  const BlockLayout& l = layout_;
  const uint16_t length = l.U16(l.keyLengths, item);
  const uint32_t offset = l.U32(l.keyOffsets, item);
  if (length == 0 || !runInside(offset, length, l.keyBytes)) return {};
  return {reinterpret_cast<const char*>(l.keyArea) + offset, length};
}

vandrel::LoquaryString InPlaceBlock::Value(uint32_t item) const {
  const BlockLayout& l = layout_;
  return Units(l.valueArea, l.valueBytes, l.U32(l.valueOffsets, item), l.U16(l.valueLengths, item));
}

vandrel::LoquaryString InPlaceBlock::Extra(uint32_t item) const {
  const BlockLayout& l = layout_;
  uint32_t low = 0;
  uint32_t high = l.extras;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (l.U32(l.extraItems, middle) < item) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (low == l.extras || l.U32(l.extraItems, low) != item) return {};
  return Units(l.extraArea, l.extraBytes, l.U32(l.extraOffsets, low), l.U16(l.extraLengths, low));
}

vandrel::LoquaryString InPlaceBlock::Units(const uint8_t* area, uint32_t areaSize, uint32_t offset,
                                           uint16_t length) const {
  if (length == 0 || !runInside(offset, length, areaSize)) return {};
  if (layout_.big == (std::endian::native == std::endian::big)) {
    return StringAccess::Wrap(ByteRunValue::FromBytes(area + offset, length));
  }
  // The units are swapped in pairs counted from the start of the area, as a
  // copied area is, so an odd offset reads as it always has.
  std::string bytes(length, '\0');
  for (uint32_t i = 0; i < length; ++i) {
    const uint32_t at = offset + i;
    bytes[i] = static_cast<char>(area[(at ^ 1u) < areaSize ? (at ^ 1u) : at]);
  }
  return StringAccess::Wrap(ByteRunValue::FromBytes(bytes.data(), length));
}

}  // namespace vandrel_private
