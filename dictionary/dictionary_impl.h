// The state behind a LoquaryDictionary: the hash form's chains, the
// byte-run table, which of the two is in use, the loaded-ok flag and the
// locale; and the process-wide current dictionary and registry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dictionary/fast_array.h"
#include "dictionary/hash_chains.h"
#include "dictionary/loquary_string.h"

namespace vandrel_private {

class DictionaryImpl {
 public:
  explicit DictionaryImpl(bool byteRun = false);
  // A copy of a byte-run dictionary shares the source's table (see
  // LoquaryDictionary); a copy of a hash-form one is whole and independent.
  DictionaryImpl(const DictionaryImpl& other);
  DictionaryImpl& operator=(const DictionaryImpl& other);
  // Clears the current dictionary when it is this one.
  ~DictionaryImpl();

  bool ByteRunForm() const { return byteRun_; }
  bool loadedOk = true;

  // Loading adds to what the dictionary holds.
  void Load(std::istream& in);
  void LoadFromBuffer(const void* data, size_t size);
  void LoadFile(const char* path);
  void AddLine(const char16_t* line, size_t length);
  // Binary dictionary from its first byte (the magic already matched).
  // With a keeper that holds the bytes alive, the table may read its block
  // in place instead of copying it.
  void LoadBinary(const uint8_t* data, size_t size, bool fromMemory,
                  const std::shared_ptr<const void>& keeper = nullptr);

  vandrel::LoquaryString Translate(const char* request, const int* options) const;
  bool Contains(const char* request) const;
  int Count() const;

  bool Next();
  bool Rewind();
  bool CurrentKey(char* buffer, unsigned capacity, bool throwIfTooSmall) const;
  char* CurrentKeyBytes() const;

  int FindItem(const char* request) const;
  char* ItemKey(int item) const;
  vandrel::LoquaryString ItemValue(int item) const;
  bool IsItemLive(int item) const;
  int SetEntry(const char* request, const char16_t* value, int valueUnits, const char16_t* extra, int extraUnits);
  int RemoveEntry(const char* request);
  int RemoveItem(int item);
  vandrel::LoquaryString EntryExtra(const char* request) const;
  vandrel::LoquaryString ItemExtra(int item) const;

  void SetLocale(const char* name);
  vandrel::LoquaryString Locale() const;

  int Write(std::ostream& out, int mode, const int* options, int byteOrder, int base) const;

  void MakeCurrent();
  static DictionaryImpl* Current();

  // Direct access for the format code and tests.
  HashChains& Chains() { return chains_; }
  const HashChains& Chains() const { return chains_; }
  FastArray& Table() { return *table_; }
  const FastArray& Table() const { return *table_; }
  const std::optional<std::string>& LocaleName() const { return locale_; }

 private:
  // Lookup in this dictionary alone.
  std::optional<vandrel::LoquaryString> Lookup(std::string_view key) const;
  void LoadBytes(const uint8_t* data, size_t size, bool fromMemory, const std::shared_ptr<const void>& keeper);
  void ResetIterator();
  friend struct BinaryLoader;

  HashChains chains_;
  // Shared by the copies of a byte-run dictionary; the count is atomic.
  std::shared_ptr<FastArray> table_ = std::make_shared<FastArray>();
  bool byteRun_ = false;
  std::optional<std::string> locale_;
  // Hash-form iterator.
  bool iteratorAtStart_ = true;
  uint32_t iteratorBucket_ = 0;
  DictionaryEntry* iteratorEntry_ = nullptr;
};

// Dictionaries by integer id, created empty on first use and kept until the
// process ends.
class DictionaryRegistry {
 public:
  static DictionaryImpl* Get(int id);
};

}  // namespace vandrel_private
