// A small map from bucket ids (below 1021) to numbers below 65536: an
// open-addressing table sized from the number of ids it holds, not from the
// 1021 buckets there are, so that a dictionary of a few entries pays for a
// few.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vandrel_private {

class BucketIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number stored for the id, or kNone.
  uint32_t Find(uint32_t id) const {
    if (slots_.empty()) return kNone;
    const uint32_t tag = (id + 1) << 16;
    const size_t mask = slots_.size() - 1;
    for (size_t at = Home(id);; at = (at + 1) & mask) {
      const uint32_t slot = slots_[at];
      if (slot == 0) return kNone;
      if ((slot & 0xFFFF0000u) == tag) return slot & 0xFFFFu;
    }
  }

  // Stores a number for an id; false (nothing changed) when the index
  // holds the id already.
  bool Insert(uint32_t id, uint32_t value) {
    if (4 * (size_ + 1) > 3 * slots_.size()) Rehash(slots_.empty() ? 4 : slots_.size() * 2);
    const uint32_t tag = (id + 1) << 16;
    const size_t mask = slots_.size() - 1;
    size_t at = Home(id);
    for (; slots_[at] != 0; at = (at + 1) & mask) {
      if ((slots_[at] & 0xFFFF0000u) == tag) return false;
    }
    slots_[at] = tag | (value & 0xFFFFu);
    ++size_;
    return true;
  }

  // The index of `count` ids, the j-th of them (idAt(j), below 65535)
  // mapped to j, in place of what it held. False when an id repeats; the
  // index is then of no use.
  template <typename IdAt>
  bool Build(size_t count, IdAt idAt) {
    size_t capacity = 4;  // at most three quarters full
    while (3 * capacity < 4 * count) capacity *= 2;
    slots_.assign(capacity, 0);
    uint32_t* const slots = slots_.data();
    const size_t mask = capacity - 1;
    for (size_t j = 0; j < count; ++j) {
      const uint32_t id = idAt(j);
      const uint32_t tag = (id + 1) << 16;
      size_t at = id & mask;
      for (uint32_t slot; (slot = slots[at]) != 0; at = (at + 1) & mask) {
        if ((slot & 0xFFFF0000u) == tag) return false;
      }
      slots[at] = tag | static_cast<uint32_t>(j);
    }
    size_ = count;
    return true;
  }

  size_t Size() const { return size_; }

 private:
  // Ids are hash values already. From 1024 slots on, every id has a slot of
  // its own; below, at most 1021 / capacity ids share a home, so that even
  // ids a file chose to collide make short runs.
  size_t Home(uint32_t id) const { return id & (slots_.size() - 1); }

  void Place(uint32_t slot) {
    const size_t mask = slots_.size() - 1;
    size_t at = Home((slot >> 16) - 1);
    while (slots_[at] != 0) at = (at + 1) & mask;
    slots_[at] = slot;
  }

  void Rehash(size_t capacity) {
    std::vector<uint32_t> old(capacity, 0);
    old.swap(slots_);
    for (const uint32_t slot : old) {
      if (slot != 0) Place(slot);
    }
  }

  std::vector<uint32_t> slots_;  // (id + 1) << 16 | number; 0 = empty
  size_t size_ = 0;
};

}  // namespace vandrel_private
