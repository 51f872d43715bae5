/*
 * Maps keys to one of 1021 chains with HashKeyBytes and keeps each chain as a singly linked list
 * of entries that HashChains owns. The head array is made on the first insert. Insert and InsertAt
 * push onto the front of a chain, so a newer entry with an equal key hides an older one from Find
 * and Unlink. Copying rebuilds every chain in its order, and Clear frees the entries but keeps the
 * head array.
 */
#include "dictionary/hash_chains.h"

namespace vandrel_private {

uint32_t HashKeyBytes(const void* bytes, size_t length, uint32_t modulus) {
  if (length == 0) return 0;
  const auto* p = static_cast<const uint8_t*>(bytes);
  // A key of 12 bytes gets a step of 2, so it hashes bytes 0, 2, 4, 6, 8 and 10.
  const size_t step = length / 5 == 0 ? 1 : length / 5;
  uint32_t h = 0;
  // Reducing at each byte keeps h below the modulus, so the result is always a bucket number.
  for (size_t i = 0; i < length; i += step) h = (h * 32 + p[i]) % modulus;
  return h;
}

HashChains::HashChains(const HashChains& other) { *this = other; }

HashChains& HashChains::operator=(const HashChains& other) {
  if (this == &other) return *this;
  Clear();
  if (!other.heads_) return *this;
  if (!heads_) heads_ = std::make_unique<DictionaryEntry*[]>(kBucketCount);
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    // Appending through a tail pointer keeps chain order, so the same duplicates stay hidden in
    // the copy.
    DictionaryEntry** tail = &heads_[b];
    for (const DictionaryEntry* e = other.heads_[b]; e != nullptr; e = e->next) {
      *tail = new DictionaryEntry(e->key, e->value);
      tail = &(*tail)->next;
    }
  }
  return *this;
}

HashChains::~HashChains() { Clear(); }

uint32_t HashChains::Insert(std::unique_ptr<DictionaryEntry> entry) {
  const uint32_t bucket = HashKeyBytes(entry->key);
  InsertAt(bucket, std::move(entry));
  return bucket;
}

void HashChains::InsertAt(uint32_t bucket, std::unique_ptr<DictionaryEntry> entry) {
  if (!heads_) heads_ = std::make_unique<DictionaryEntry*[]>(kBucketCount);
  entry->next = heads_[bucket];
  heads_[bucket] = entry.release();
}

DictionaryEntry* HashChains::Find(std::string_view key) const {
  if (!heads_) return nullptr;
  for (DictionaryEntry* e = heads_[HashKeyBytes(key)]; e != nullptr; e = e->next) {
    if (e->key.size() == key.size() && std::string_view(e->key) == key) return e;
  }
  return nullptr;
}

std::unique_ptr<DictionaryEntry> HashChains::Unlink(std::string_view key) {
  if (!heads_) return nullptr;
  DictionaryEntry** link = &heads_[HashKeyBytes(key)];
  // Walking by link pointer lets the head be spliced out like any other entry.
  for (; *link != nullptr; link = &(*link)->next) {
    DictionaryEntry* e = *link;
    if (e->key.size() == key.size() && std::string_view(e->key) == key) {
      *link = e->next;
      e->next = nullptr;
      return std::unique_ptr<DictionaryEntry>(e);
    }
  }
  return nullptr;
}

size_t HashChains::Count() const {
  size_t n = 0;
  if (!heads_) return n;
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    for (const DictionaryEntry* e = heads_[b]; e != nullptr; e = e->next) ++n;
  }
  return n;
}

void HashChains::Clear() {
  // Iterative, so long chains cannot exhaust the stack.
  if (!heads_) return;
  for (uint32_t b = 0; b < kBucketCount; ++b) {
    DictionaryEntry*& head = heads_[b];
    while (head != nullptr) {
      DictionaryEntry* next = head->next;
      delete head;
      head = next;
    }
  }
}

}  // namespace vandrel_private
