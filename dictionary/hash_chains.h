// The key hash shared by both storage forms, and the hash form itself: 1021
// chains of entries, each entry a key and its value. The chain heads are
// made with the first entry: a dictionary that never holds one in this form
// (every binary 2.x load) pays nothing for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "dictionary/byte_run_value.h"

namespace vandrel_private {

inline constexpr uint32_t kBucketCount = 1021;

// Hashes at most nine bytes of the key: every byte up to a length of 9, then
// one byte in every length / 5.
uint32_t HashKeyBytes(const void* bytes, size_t length, uint32_t modulus = kBucketCount);
inline uint32_t HashKeyBytes(std::string_view key) { return HashKeyBytes(key.data(), key.size()); }

struct DictionaryEntry {
  DictionaryEntry(std::string key, StringImpl value) : key(std::move(key)), value(std::move(value)) {}

  DictionaryEntry* next = nullptr;
  const std::string key;
  StringImpl value;
};

class HashChains {
 public:
  HashChains() = default;
  HashChains(const HashChains& other);
  HashChains& operator=(const HashChains& other);
  ~HashChains();

  // The entry becomes the head of its key's bucket.
  uint32_t Insert(std::unique_ptr<DictionaryEntry> entry);
  // The entry becomes the head of the given bucket, whatever its key hashes
  // to (binary layouts name the bucket themselves).
  void InsertAt(uint32_t bucket, std::unique_ptr<DictionaryEntry> entry);
  // The first entry of the key's chain whose key equals it.
  DictionaryEntry* Find(std::string_view key) const;
  // Find, then take the entry out of its chain.
  std::unique_ptr<DictionaryEntry> Unlink(std::string_view key);
  // Whether lookups of this entry's key reach this entry: false for an entry
  // shadowed by a newer one with the same key or filed under another bucket.
  bool Reachable(const DictionaryEntry* entry) const { return Find(entry->key) == entry; }
  size_t Count() const;
  void Clear();
  DictionaryEntry* Head(uint32_t bucket) const { return heads_ ? heads_[bucket] : nullptr; }
  void Swap(HashChains& other) noexcept { heads_.swap(other.heads_); }

 private:
  std::unique_ptr<DictionaryEntry*[]> heads_;  // kBucketCount heads, or none yet
};

}  // namespace vandrel_private
