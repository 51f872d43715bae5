/*
 * Stores byte-run items, numbered from 0, in blocks that each cover a consecutive range. Each
 * block holds per-item offsets and lengths into a key area and a value area, plus sorted extra
 * texts, and a bucket list maps each key hash to the item numbers holding it. Reads can instead be
 * served by one in-place block over bytes kept alive elsewhere; every change first calls
 * Materialize, which copies that block into ordinary blocks. Add appends to an open block until it
 * holds kBlockItems items, and Remove only zeroes lengths, so item numbers never move. CommitBlock
 * joins a loaded block, and WriteBlock serializes everything through BlockWriter in the format's
 * part order.
 */
#include "dictionary/fast_array.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#include "dictionary/byte_io.h"

namespace vandrel_private {

// Swaps each byte pair when the wanted order differs from the machine's, turning a stored pair
// {0x41, 0x00} into {0x00, 0x41}. An odd last byte is left alone.
void SwapUnitsIfNeeded(std::vector<uint8_t>& area, bool bigEndian) {
  if (bigEndian == (std::endian::native == std::endian::big)) return;
  for (size_t i = 0; i + 1 < area.size(); i += 2) std::swap(area[i], area[i + 1]);
}

std::string_view DictionaryBlock::Key(uint32_t index) const {
  // A zero length, as for a deleted item or an empty value, is given back as an empty view without
  // touching the area.
  const uint16_t length = keyLengths[index];
  if (length == 0) return {};
  return {reinterpret_cast<const char*>(keyArea.data()) + keyOffsets[index], length};
}

std::string_view DictionaryBlock::Value(uint32_t index) const {
  const uint16_t length = valueLengths[index];
  if (length == 0) return {};
  return {reinterpret_cast<const char*>(valueArea.data()) + valueOffsets[index], length};
}

int DictionaryBlock::FindExtra(uint32_t index) const {
  // Binary search, so extraItems must stay sorted. The result is the position shared by
  // extraOffsets and extraLengths, or -1 when the item has no extra.
  const auto it = std::lower_bound(extraItems.begin(), extraItems.end(), index);
  if (it == extraItems.end() || *it != index) return -1;
  return static_cast<int>(it - extraItems.begin());
}

std::vector<std::pair<uint16_t, const std::vector<uint32_t>*>> BucketLists::Ascending() const {
  std::vector<std::pair<uint16_t, const std::vector<uint32_t>*>> lists;
  lists.reserve(lists_.size());
  // Pairs each bucket id with its item list and sorts the pairs, giving the ascending id order
  // that WriteBuckets writes in.
  for (size_t i = 0; i < lists_.size(); ++i) lists.emplace_back(ids_[i], &lists_[i]);
  std::sort(lists.begin(), lists.end());
  return lists;
}

int FastArray::BlockOf(uint32_t item) const {
  // Numbers at or past total_ belong to no block.
  if (item >= total_) return -1;
  auto holds = [item](const DictionaryBlock& b) { return item >= b.base && item - b.base < b.count; };
  // The block found last is tried first, so repeated lookups within one block skip the search.
  if (lastBlock_ < blocks_.size() && holds(blocks_[lastBlock_])) return static_cast<int>(lastBlock_);
  // Blocks cover consecutive item ranges in order.
  auto it = std::upper_bound(blocks_.begin(), blocks_.end(), item,
                             [](uint32_t i, const DictionaryBlock& b) { return i < b.base; });
  // upper_bound finds the first block starting after item, so the block before it is the only
  // candidate. With blocks at bases 0 and 100 holding 100 and 40 items, item 120 lands in the
  // second at index 20, and item 150 fails the range check.
  if (it == blocks_.begin()) return -1;
  --it;
  if (!holds(*it)) return -1;
  lastBlock_ = static_cast<size_t>(it - blocks_.begin());
  return static_cast<int>(lastBlock_);
}

const DictionaryBlock* FastArray::BlockFor(uint32_t item, uint32_t* index) const {
  const int b = BlockOf(item);
  if (b < 0) return nullptr;
  *index = item - blocks_[b].base;
  return &blocks_[b];
}

DictionaryBlock* FastArray::BlockFor(uint32_t item, uint32_t* index) {
  // Shares the const lookup and hands back a writable pointer.
  return const_cast<DictionaryBlock*>(std::as_const(*this).BlockFor(item, index));
}

void FastArray::Materialize() {
  // Only an in-place table has work to do; ordinary blocks are left alone.
  if (!inPlace_) return;
  const std::shared_ptr<const InPlaceBlock> block = std::move(inPlace_);
  inPlace_.reset();
  // Counts and digests are cleared first, so CommitBlock sees an empty table and numbers the
  // copied block from 0.
  keyDigests_ = {};
  total_ = 0;
  live_ = 0;
  // Into the empty table, as the load would have taken it. Bytes that no
  // longer hold a sound block (a mapped file rewritten since) leave the
  // table empty.
  StagedBlock staged;
  if (StageBlockCopy(block->Layout(), staged)) CommitBlock(std::move(staged));
}

FastArray FastArray::Copied() const {
  // The copy shares the in-place block and then builds its own blocks, leaving this table
  // unchanged; WriteBlock writes through it.
  FastArray copy(*this);
  copy.Materialize();
  return copy;
}

bool FastArray::AdoptInPlace(std::shared_ptr<const InPlaceBlock> block) {
  // Only an entirely empty table takes an in-place block, since the block's items are numbered
  // from 0 and its lookups bypass blocks_.
  if (block == nullptr || total_ != 0 || inPlace_ || !blocks_.empty()) return false;
  // Item numbers are returned as int, so a count above INT_MAX is refused.
  if (block->Count() > static_cast<uint32_t>(INT_MAX)) return false;
  // No block is open, so the next Add, after Materialize, starts a fresh one.
  openBlock_ = -1;
  keyDigests_ = {};
  total_ = block->Count();
  live_ = block->Live();
  inPlace_ = std::move(block);
  return true;
}

int FastArray::Find(const void* key, size_t length) const {
  // No stored key is empty or longer than kMaxRun, so such keys are reported absent without a
  // search.
  if (length == 0 || length > kMaxRun) return -1;
  if (inPlace_) return inPlace_->Find(key, length, keyDigests_);
  const std::string_view wanted(static_cast<const char*>(key), length);
  const std::vector<uint32_t>* listed = buckets_.Find(HashKeyBytes(key, length));
  if (listed == nullptr) return -1;
  // A bucket can list items of other keys with the same hash, and deleted items whose key length
  // is 0, so both length and bytes are compared.
  for (const uint32_t item : *listed) {
    uint32_t index;
    const DictionaryBlock* b = BlockFor(item, &index);
    if (b == nullptr || !b->keys) continue;
    if (b->keyLengths[index] == length && b->Key(index) == wanted) return static_cast<int>(item);
  }
  return -1;
}

bool FastArray::IsLive(uint32_t item) const {
  if (inPlace_) return inPlace_->IsLive(item);
  uint32_t index;
  const DictionaryBlock* b = BlockFor(item, &index);
  // Items of a block without keys always count as live; otherwise a zero key length marks a
  // deletion.
  return b != nullptr && (!b->keys || b->keyLengths[index] != 0);
}

bool FastArray::SetRun(std::vector<uint8_t>& area, uint32_t& offset, uint16_t& length, const void* bytes, size_t size) {
  if (size > kMaxRun) return false;
  // A 4-byte run over a 6-byte one is written at the old offset. A 10-byte run is appended at the
  // area's end and the offset moves there, and the old bytes stay in the area.
  if (size <= length) {
    // Not longer: the old place holds it.
    if (size > 0) std::memcpy(area.data() + offset, bytes, size);
  } else {
    // Offsets are 32-bit, so an area may not grow past UINT32_MAX bytes.
    if (area.size() + size > UINT32_MAX) return false;
    offset = static_cast<uint32_t>(area.size());
    area.insert(area.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  }
  length = static_cast<uint16_t>(size);
  return true;
}

bool FastArray::SetValue(const void* value, size_t length, uint32_t item) {
  // In-place bytes are read-only, so the table is materialized before any change.
  Materialize();
  if (!IsLive(item)) return false;
  uint32_t index;
  DictionaryBlock* b = BlockFor(item, &index);
  return SetRun(b->valueArea, b->valueOffsets[index], b->valueLengths[index], value, length);
}

bool FastArray::SetExtra(const void* extra, size_t length, uint32_t item) {
  Materialize();
  if (!IsLive(item)) return false;
  uint32_t index;
  DictionaryBlock* b = BlockFor(item, &index);
  const int pos = b->FindExtra(index);
  // Only an existing extra is replaced here; InsertExtra creates new ones.
  if (pos < 0) return false;
  return SetRun(b->extraArea, b->extraOffsets[pos], b->extraLengths[pos], extra, length);
}

bool FastArray::InsertExtra(DictionaryBlock& block, uint32_t index, const void* extra, size_t length) {
  if (length > kMaxRun || block.extraArea.size() + length > UINT32_MAX) return false;
  // The index is inserted at its sorted place, with the offset and length at the same position, so
  // FindExtra and the three parallel vectors stay in step. The bytes go at the end of the area.
  const auto at = std::lower_bound(block.extraItems.begin(), block.extraItems.end(), index);
  const auto pos = at - block.extraItems.begin();
  block.extraItems.insert(at, index);
  block.extraOffsets.insert(block.extraOffsets.begin() + pos, static_cast<uint32_t>(block.extraArea.size()));
  block.extraLengths.insert(block.extraLengths.begin() + pos, static_cast<uint16_t>(length));
  const auto* p = static_cast<const uint8_t*>(extra);
  block.extraArea.insert(block.extraArea.end(), p, p + length);
  return true;
}

int FastArray::Add(const void* key, size_t keyLength, const void* value, size_t valueLength, const void* extra,
                   size_t extraLength) {
  // Empty keys and runs over kMaxRun are refused before anything changes.
  if (keyLength == 0 || keyLength > kMaxRun || valueLength > kMaxRun) return -1;
  if (extra != nullptr && extraLength > kMaxRun) return -1;
  // A null value stores an empty run, whatever length was given.
  if (value == nullptr) valueLength = 0;
  Materialize();

  const int found = Find(key, keyLength);
  // An existing key keeps its item number. Its value is overwritten, and a given extra replaces
  // the old one or is added; when no extra is given, the old one stays.
  if (found >= 0) {
    const auto item = static_cast<uint32_t>(found);
    if (!SetValue(value, valueLength, item)) return -1;
    if (extra != nullptr) {
      uint32_t index;
      DictionaryBlock* b = BlockFor(item, &index);
      const bool stored =
          b->FindExtra(index) >= 0 ? SetExtra(extra, extraLength, item) : InsertExtra(*b, index, extra, extraLength);
      if (!stored) return -1;
    }
    return found;
  }

  // New item numbers must fit the int return.
  if (total_ >= static_cast<uint32_t>(INT_MAX)) return -1;
  // A new block starts at total_, so blocks keep covering consecutive numbers.
  if (openBlock_ < 0) {
    DictionaryBlock fresh;
    fresh.base = total_;
    fresh.keyOffsets.reserve(kBlockItems);
    fresh.keyLengths.reserve(kBlockItems);
    fresh.valueOffsets.reserve(kBlockItems);
    fresh.valueLengths.reserve(kBlockItems);
    blocks_.push_back(std::move(fresh));
    openBlock_ = static_cast<int>(blocks_.size() - 1);
  }
  DictionaryBlock& b = blocks_[openBlock_];
  const uint32_t index = b.count;
  const auto* k = static_cast<const uint8_t*>(key);
  const auto* v = static_cast<const uint8_t*>(value);
  b.keyOffsets.push_back(static_cast<uint32_t>(b.keyArea.size()));
  b.keyLengths.push_back(static_cast<uint16_t>(keyLength));
  b.keyArea.insert(b.keyArea.end(), k, k + keyLength);
  b.valueOffsets.push_back(static_cast<uint32_t>(b.valueArea.size()));
  b.valueLengths.push_back(static_cast<uint16_t>(valueLength));
  if (valueLength > 0) b.valueArea.insert(b.valueArea.end(), v, v + valueLength);
  // The new index is the largest in the block, so its extra lands at the end of extraItems.
  if (extra != nullptr) InsertExtra(b, index, extra, extraLength);
  ++b.count;
  ++b.live;
  buckets_.Append(HashKeyBytes(key, keyLength), total_);
  // A full block is closed, and the next new key opens another.
  if (b.count >= kBlockItems) openBlock_ = -1;
  ++live_;
  // The new item's number is total_ before the increment, so the first key in an empty table gets
  // 0.
  return static_cast<int>(total_++);
}

int FastArray::Remove(uint32_t item) {
  Materialize();
  if (!IsLive(item)) return -1;
  uint32_t index;
  DictionaryBlock* b = BlockFor(item, &index);
  if (!b->keys) return -1;  // nothing marks a deleted item without keys
  // The item keeps its number and its bucket entry. Zero lengths make IsLive, Find and the writer
  // treat it as gone, while its bytes stay in the areas.
  b->keyLengths[index] = 0;
  b->valueLengths[index] = 0;
  const int pos = b->FindExtra(index);
  if (pos >= 0) b->extraLengths[pos] = 0;
  --b->live;
  --live_;
  return static_cast<int>(item);
}

std::optional<std::string> FastArray::ItemKey(uint32_t item) const {
  // An in-place table answers from its block for any number below total_.
  if (inPlace_) return item < total_ ? std::optional<std::string>(inPlace_->Key(item)) : std::nullopt;
  uint32_t index;
  const DictionaryBlock* b = BlockFor(item, &index);
  // A keyless block has no keys to give, and a deleted item gives an empty string.
  if (b == nullptr || !b->keys) return std::nullopt;
  return std::string(b->Key(index));
}

bool FastArray::ItemKey(uint32_t item, char* buffer, unsigned capacity, unsigned* length) const {
  if (!IsLive(item)) return false;
  std::string_view key;
  if (inPlace_) {
    key = inPlace_->Key(item);
  } else {
    uint32_t index;
    const DictionaryBlock* b = BlockFor(item, &index);
    if (!b->keys) return false;
    key = b->Key(index);
  }
  // The length is reported even when the copy fails, so a caller can size a buffer: key "abc"
  // needs a capacity of 4.
  if (length) *length = static_cast<unsigned>(key.size());
  if (buffer == nullptr) return false;
  if (capacity < key.size() + 1) {
    if (capacity >= 1) buffer[0] = '\0';
    return false;
  }
  std::memcpy(buffer, key.data(), key.size());
  buffer[key.size()] = '\0';
  return true;
}

vandrel::LoquaryString FastArray::ItemValue(uint32_t item) const {
  if (!IsLive(item)) return {};
  if (inPlace_) return inPlace_->Value(item);
  uint32_t index;
  const DictionaryBlock* b = BlockFor(item, &index);
  const std::string_view bytes = b->Value(index);
  // An empty value gives an empty string.
  if (bytes.empty()) return {};
  return StringAccess::Wrap(ByteRunValue::FromBytes(bytes.data(), bytes.size()));
}

vandrel::LoquaryString FastArray::ItemExtra(uint32_t item) const {
  if (!IsLive(item)) return {};
  if (inPlace_) return inPlace_->Extra(item);
  uint32_t index;
  const DictionaryBlock* b = BlockFor(item, &index);
  const int pos = b->FindExtra(index);
  // An item with no extra, or one emptied by Remove, gives an empty string.
  if (pos < 0 || b->extraLengths[pos] == 0) return {};
  return StringAccess::Wrap(ByteRunValue::FromBytes(b->extraArea.data() + b->extraOffsets[pos], b->extraLengths[pos]));
}

bool FastArray::Next() {
  // From the start the search begins at 0, otherwise just after the current item, and dead items
  // are skipped. With items 0 and 2 live and 1 removed, successive calls give 0, then 2, then
  // false.
  uint32_t candidate = atStart_ ? 0 : current_ + 1;
  while (candidate < total_ && !IsLive(candidate)) ++candidate;
  if (candidate >= total_) {
    // Running off the end returns to the start, so the next call begins again at item 0.
    atStart_ = true;
    return false;
  }
  atStart_ = false;
  current_ = candidate;
  return true;
}

bool FastArray::CommitBlock(StagedBlock staged) {
  Materialize();
  DictionaryBlock& incoming = staged.block;
  // The block's items must still fit int item numbers; the sum is taken in 64 bits so it cannot
  // wrap.
  if (uint64_t{total_} + incoming.count > static_cast<uint64_t>(INT_MAX)) return false;
  bool merging = false;
  uint32_t base;
  // An empty table numbers the block from 0. A block numbered from 0 in its file goes after the
  // existing items and merges keys, a block whose file base equals total_ is appended as it is,
  // and any other base is refused.
  if (total_ == 0) {
    base = 0;
  } else if (staged.fileBase == 0) {
    base = total_;
    merging = true;
  } else if (staged.fileBase == total_) {
    base = total_;
  } else {
    return false;
  }
  incoming.base = base;
  // The open block would no longer continue the numbering after this one.
  openBlock_ = -1;

  // Items whose key is already in the table hand their value over and are
  // deleted; the rest join their buckets.
  std::vector<std::pair<uint32_t, std::string>> merges;
  std::vector<std::pair<uint16_t, uint32_t>> additions;
  for (const auto& [id, items] : staged.buckets) {
    for (const uint32_t g : items) {
      // While merging, a keyed item shorter than 1024 bytes whose key is already in the table
      // passes its value to the old item and is itself marked deleted. Every other item is queued
      // for its bucket.
      if (merging && incoming.keys && incoming.keyLengths[g] != 0 && incoming.keyLengths[g] < 1024) {
        const std::string_view key = incoming.Key(g);
        int duplicate = -1;
        static const std::vector<uint32_t> kNoItems;
        const std::vector<uint32_t>* listed = buckets_.Find(id);
        for (const uint32_t old : listed != nullptr ? *listed : kNoItems) {
          uint32_t index;
          const DictionaryBlock* b = BlockFor(old, &index);
          if (b != nullptr && b->keys && b->keyLengths[index] != 0 && b->Key(index) == key) {
            duplicate = static_cast<int>(old);
            break;
          }
        }
        if (duplicate >= 0) {
          merges.emplace_back(static_cast<uint32_t>(duplicate), std::string(incoming.Value(g)));
          incoming.keyLengths[g] = 0;
          incoming.valueLengths[g] = 0;
          continue;
        }
      }
      additions.emplace_back(id, base + g);
    }
  }

  // The live count is counted here, never taken from the file.
  incoming.live = incoming.count;
  // With keys, items that the file or the merge left with a zero key length are not counted as
  // live.
  if (incoming.keys) {
    incoming.live = static_cast<uint32_t>(
        std::count_if(incoming.keyLengths.begin(), incoming.keyLengths.end(), [](uint16_t n) { return n != 0; }));
  }
  // Values are copied into the old items only after the scan, from strings taken out of the
  // incoming block.
  for (const auto& [item, value] : merges) SetValue(value.data(), value.size(), item);
  // A block with no live item is dropped: total_ does not grow, and its numbers are not taken.
  if (incoming.live == 0) return true;

  // The item numbers in additions already include base.
  for (const auto& [id, item] : additions) buckets_.Append(id, item);
  total_ += incoming.count;
  live_ += incoming.live;
  blocks_.push_back(std::move(incoming));
  return true;
}

namespace {

// Writes the blocks of a table as one binary block, part by part in the
// order of the format. Measure() first: it sums the areas the header gives.
class BlockWriter {
 public:
  // Holds a reference to the blocks, so it must not outlive them. The bucket pairs are taken in
  // ascending id order.
  BlockWriter(const std::vector<DictionaryBlock>& blocks, const BucketLists& buckets, bool withKeys)
      : blocks_(blocks), buckets_(buckets.Ascending()), withKeys_(withKeys) {}

  // False when an area is too large for its 32-bit size field.
  bool Measure() {
    // Sums are kept in 64 bits, so an area past UINT32_MAX is caught rather than wrapped.
    EachItem([&](const DictionaryBlock& b, uint32_t i) {
      if (withKeys_) keyBytes_ += b.keyLengths[i];
      valueBytes_ += ValueLength(b, i);
    });
    EachExtra([&](const DictionaryBlock& b, size_t e) {
      extraBytes_ += ExtraLength(b, e);
      ++extraCount_;
    });
    return keyBytes_ <= UINT32_MAX && valueBytes_ <= UINT32_MAX && extraBytes_ <= UINT32_MAX;
  }

  void WriteHeader(ByteWriter& w, uint32_t base, uint32_t total, uint32_t live) const {
    const auto nonEmptyBuckets = static_cast<uint32_t>(buckets_.size());
    // Header fields in order: base, a 'Y' or 'N' keys flag, total, live, the non-empty bucket
    // count, key bytes when keys are written, then value bytes.
    w.U32(base);
    w.U8(withKeys_ ? 'Y' : 'N');
    w.U32(total);
    w.U32(live);
    w.U32(nonEmptyBuckets);
    if (withKeys_) w.U32(static_cast<uint32_t>(keyBytes_));
    w.U32(static_cast<uint32_t>(valueBytes_));
  }

  // Offsets (running sums over all blocks in item order) and lengths: keys
  // first when they are written, then values.
  void WriteRunTables(ByteWriter& w) const {
    if (withKeys_) {
      WriteRunTable(w, [](const DictionaryBlock& b, uint32_t i) { return b.keyLengths[i]; });
    }
    WriteRunTable(w, ValueLength);
  }

  void WriteAreas(ByteWriter& w) const {
    if (withKeys_) {
      EachItem([&](const DictionaryBlock& b, uint32_t i) {
        // Deleted items contribute no bytes, matching the zero lengths in the run table.
        if (b.keyLengths[i] != 0) w.Bytes(b.Key(i).data(), b.keyLengths[i]);
      });
    }
    EachItem([&](const DictionaryBlock& b, uint32_t i) {
      // Only live items' whole units are written, matching the lengths in the run table.
      if (ValueLength(b, i) != 0) w.Units(b.Value(i).data(), ValueLength(b, i));
    });
  }

  // The non-empty buckets: their ids, their counts, then their items.
  void WriteBuckets(ByteWriter& w) const {
    // Buckets are written only along with keys.
    if (!withKeys_) return;
    for (const auto& [id, list] : buckets_) w.U16(id);
    for (const auto& [id, list] : buckets_) w.U32(static_cast<uint32_t>(list->size()));
    for (const auto& [id, list] : buckets_) {
      for (const uint32_t item : *list) w.U32(item);
    }
  }

  void WriteExtras(ByteWriter& w) const {
    // The count is always written, and an empty extras part ends there.
    w.U32(extraCount_);
    if (extraCount_ == 0) return;
    w.U32(static_cast<uint32_t>(extraBytes_));
    // Item numbers are global: the block's base plus the index.
    EachExtra([&](const DictionaryBlock& b, size_t e) { w.U32(b.base + b.extraItems[e]); });
    uint32_t offset = 0;
    EachExtra([&](const DictionaryBlock& b, size_t e) {
      // Offsets start at 0 in the extra area and run in the same order as the item numbers and
      // lengths.
      w.U32(offset);
      offset += ExtraLength(b, e);
    });
    EachExtra([&](const DictionaryBlock& b, size_t e) { w.U16(ExtraLength(b, e)); });
    EachExtra([&](const DictionaryBlock& b, size_t e) {
      w.Units(b.extraArea.data() + b.extraOffsets[e], ExtraLength(b, e));
    });
  }

 private:
  // Keyless items count as live.
  static bool LiveAt(const DictionaryBlock& b, uint32_t i) { return !b.keys || b.keyLengths[i] != 0; }
  // Whole units only: an odd last byte means nothing to a reader, and in a
  // big-endian file it would shift every later text off its unit pairs.
  static uint16_t ValueLength(const DictionaryBlock& b, uint32_t i) {
    // A 7-byte value is written as 6 bytes, and a deleted item's as 0.
    return LiveAt(b, i) ? uint16_t(b.valueLengths[i] & ~1u) : 0;
  }
  static uint16_t ExtraLength(const DictionaryBlock& b, size_t e) { return uint16_t(b.extraLengths[e] & ~1u); }

  // Every item of every block, in item order.
  template <typename F>
  void EachItem(F&& f) const {
    for (const DictionaryBlock& b : blocks_) {
      for (uint32_t i = 0; i < b.count; ++i) f(b, i);
    }
  }
  // Every extra text that is written: not empty, of a live item.
  template <typename F>
  void EachExtra(F&& f) const {
    for (const DictionaryBlock& b : blocks_) {
      for (size_t e = 0; e < b.extraItems.size(); ++e) {
        if (ExtraLength(b, e) != 0 && LiveAt(b, b.extraItems[e])) f(b, e);
      }
    }
  }
  template <typename LengthOf>
  void WriteRunTable(ByteWriter& w, LengthOf lengthOf) const {
    // Offsets run across all blocks: lengths 4, 0 and 6 give offsets 0, 4 and 4, followed by the
    // three lengths.
    uint32_t offset = 0;
    EachItem([&](const DictionaryBlock& b, uint32_t i) {
      w.U32(offset);
      offset += lengthOf(b, i);
    });
    EachItem([&](const DictionaryBlock& b, uint32_t i) { w.U16(lengthOf(b, i)); });
  }

  const std::vector<DictionaryBlock>& blocks_;
  const std::vector<std::pair<uint16_t, const std::vector<uint32_t>*>> buckets_;  // ascending ids
  const bool withKeys_;
  uint64_t keyBytes_ = 0;
  uint64_t valueBytes_ = 0;
  uint64_t extraBytes_ = 0;
  uint32_t extraCount_ = 0;
};

}  // namespace

bool FastArray::WriteBlock(std::string& out, bool withKeysWanted, bool bigEndian, uint32_t base) const {
  // An in-place table writes through a materialized copy.
  if (inPlace_) return Copied().WriteBlock(out, withKeysWanted, bigEndian, base);
  const auto hasKeys = [](const DictionaryBlock& b) { return b.keys; };
  // Keys are written only when they are asked for and some block has them.
  const bool withKeys = withKeysWanted && std::any_of(blocks_.begin(), blocks_.end(), hasKeys);
  // Items of a block without keys would read back as deleted.
  if (withKeys && !std::all_of(blocks_.begin(), blocks_.end(), hasKeys)) return false;

  BlockWriter writer(blocks_, buckets_, withKeys);
  if (!writer.Measure()) return false;
  std::string block;
  ByteWriter w(block, bigEndian);
  // total_ and live_ go in the header, and deleted items keep their slots with zero lengths.
  writer.WriteHeader(w, base, total_, live_);
  writer.WriteRunTables(w);
  writer.WriteAreas(w);
  writer.WriteBuckets(w);
  writer.WriteExtras(w);
  // The part is built in its own string and appended only once it is complete.
  out.append(block);
  return true;
}

}  // namespace vandrel_private
