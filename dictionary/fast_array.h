// The byte-run table: entries as numbered items kept in blocks of parallel
// arrays, with an index from key hash (1021 buckets) to item numbers that
// holds a list for each bucket in use only. A binary block loads as one
// block; items added one at a time go into blocks of at most 100.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary/bucket_index.h"
#include "dictionary/hash_chains.h"
#include "dictionary/in_place_block.h"
#include "dictionary/loquary_string.h"

namespace vandrel_private {

struct DictionaryBlock {
  uint32_t base = 0;   // item number of the block's first item
  uint32_t count = 0;  // items in the block
  uint32_t live = 0;   // items not deleted
  bool keys = true;    // the block stores keys; a key length of 0 marks a deleted item

  std::vector<uint32_t> keyOffsets;
  std::vector<uint16_t> keyLengths;
  std::vector<uint32_t> valueOffsets;
  std::vector<uint16_t> valueLengths;  // bytes
  std::vector<uint8_t> keyArea;
  std::vector<uint8_t> valueArea;  // UTF-16 units in machine order

  // Extra texts, ascending by the block-relative item they belong to.
  std::vector<uint32_t> extraItems;
  std::vector<uint32_t> extraOffsets;
  std::vector<uint16_t> extraLengths;
  std::vector<uint8_t> extraArea;

  std::string_view Key(uint32_t index) const;
  std::string_view Value(uint32_t index) const;  // bytes
  int FindExtra(uint32_t index) const;           // position in the extra lists, or -1
};

// A block as read from a file, with its bucket records, checked but not yet
// part of a table.
struct StagedBlock {
  uint32_t fileBase = 0;
  DictionaryBlock block;
  std::vector<std::pair<uint16_t, std::vector<uint32_t>>> buckets;  // id, block-relative items
};

// The item numbers listed under each bucket id, in the order they were
// listed; only buckets that list an item have a list.
class BucketLists {
 public:
  // The id's list, or null when it lists nothing.
  const std::vector<uint32_t>* Find(uint32_t id) const {
    const uint32_t at = index_.Find(id);
    return at == BucketIndex::kNone ? nullptr : &lists_[at];
  }
  void Append(uint32_t id, uint32_t item) {
    uint32_t at = index_.Find(id);
    if (at == BucketIndex::kNone) {
      at = static_cast<uint32_t>(lists_.size());
      index_.Insert(id, at);
      lists_.emplace_back();
      ids_.push_back(static_cast<uint16_t>(id));
    }
    lists_[at].push_back(item);
  }
  size_t Size() const { return lists_.size(); }
  // The ids that have a list, each with its list, in increasing id order.
  std::vector<std::pair<uint16_t, const std::vector<uint32_t>*>> Ascending() const;

 private:
  BucketIndex index_;  // id -> position in lists_
  std::vector<std::vector<uint32_t>> lists_;
  std::vector<uint16_t> ids_;  // the id of each list
};

class FastArray {
 public:
  static constexpr uint32_t kBlockItems = 100;
  static constexpr size_t kMaxRun = 65535;  // longest key, value or extra in bytes

  // The item whose key equals the bytes, or -1. Deleted items never match.
  int Find(const void* key, size_t length) const;
  // Adds the key with its value (and extra, when not null), or replaces the
  // value of the key's item. The item number, or -1 when refused: an empty
  // key, or a key, value or extra longer than kMaxRun bytes.
  int Add(const void* key, size_t keyLength, const void* value, size_t valueLength, const void* extra,
          size_t extraLength);
  bool SetValue(const void* value, size_t length, uint32_t item);
  bool SetExtra(const void* extra, size_t length, uint32_t item);
  // Deletes a live item of a block with keys; the item keeps its number and
  // its place in its bucket. Items of blocks without keys cannot be deleted.
  int Remove(uint32_t item);

  // The key of an item: nullopt when no block holds it or its block stores
  // no keys; empty for a deleted item.
  std::optional<std::string> ItemKey(uint32_t item) const;
  // Copies a live item's key and a NUL when capacity >= length + 1; when it
  // does not fit, writes an empty string (capacity >= 1) and returns false.
  bool ItemKey(uint32_t item, char* buffer, unsigned capacity, unsigned* length = nullptr) const;
  vandrel::LoquaryString ItemValue(uint32_t item) const;
  vandrel::LoquaryString ItemExtra(uint32_t item) const;
  bool IsLive(uint32_t item) const;
  bool HasBlockFor(uint32_t item) const { return inPlace_ ? item < total_ : BlockOf(item) >= 0; }

  // Iteration over live items in increasing order.
  bool Next();
  void Rewind() { atStart_ = true; }
  bool AtStart() const { return atStart_; }
  uint32_t Current() const { return current_; }

  uint32_t Count() const { return live_; }
  uint32_t Total() const { return total_; }
  // Blocks and the item range of each, for inspection.
  size_t BlockCount() const { return inPlace_ ? 1 : blocks_.size(); }
  std::pair<uint32_t, uint32_t> BlockRange(size_t block) const {
    if (inPlace_) return {0, total_};
    return {blocks_[block].base, blocks_[block].count};
  }

  // Takes in a block read from a file. Base rule: into an empty table the
  // block gets base 0; a file base of 0 merges (a key already present gets
  // the new value and the new item is deleted); a base equal to the total
  // appends; any other base is refused (false, table unchanged). A block
  // that keeps no live item is not kept, though its merges stand.
  bool CommitBlock(StagedBlock staged);
  // Takes in a block read from a file into an empty table where it lies,
  // with the result CommitBlock would give; the table copies it into its
  // own arrays only when it is first changed or another block comes. False
  // (nothing taken) when the table is not empty or the block does not serve
  // in place; the caller then commits a copy.
  bool AdoptInPlace(std::shared_ptr<const InPlaceBlock> block);
  bool InPlace() const { return inPlace_ != nullptr; }

  // The whole table as one binary block (see the binary format). False, with
  // nothing appended, when the table cannot be written that way.
  bool WriteBlock(std::string& out, bool withKeysWanted, bool bigEndian, uint32_t base) const;
  // Every live item with a key, in item order.
  template <typename F>
  void ForEachKeyedLiveItem(F&& f) const {
    if (inPlace_) {
      Copied().ForEachKeyedLiveItem(f);
      return;
    }
    for (const DictionaryBlock& b : blocks_) {
      if (!b.keys) continue;
      for (uint32_t i = 0; i < b.count; ++i) {
        if (b.keyLengths[i] != 0) f(b.Key(i), b.Value(i));
      }
    }
  }

 private:
  // Copies a block held in place into the table's own arrays.
  void Materialize();
  FastArray Copied() const;
  int BlockOf(uint32_t item) const;
  const DictionaryBlock* BlockFor(uint32_t item, uint32_t* index) const;
  DictionaryBlock* BlockFor(uint32_t item, uint32_t* index);
  static bool SetRun(std::vector<uint8_t>& area, uint32_t& offset, uint16_t& length, const void* bytes, size_t size);
  bool InsertExtra(DictionaryBlock& block, uint32_t index, const void* extra, size_t length);

  int openBlock_ = -1;  // index of the block additions go to, -1 for none
  uint32_t total_ = 0;
  uint32_t live_ = 0;
  BucketLists buckets_;
  std::vector<DictionaryBlock> blocks_;
  bool atStart_ = true;
  uint32_t current_ = 0;
  mutable size_t lastBlock_ = 0;  // block of the last lookup, tried first
  // The one block of a table filled by a single load and not changed since,
  // read where it lies (blocks_ and buckets_ are empty then). Copies of the
  // table share it; it never changes.
  std::shared_ptr<const InPlaceBlock> inPlace_;
  mutable InPlaceBlock::Scratch keyDigests_;  // lookup scratch for inPlace_
};

}  // namespace vandrel_private
