// The registry's hives as SQLite databases, below the key interface of
// platform/registry.h: connections to a hive's file (kept open between keys),
// the wait for a hive that another process holds locked, what a failed access
// says to the user, and the statements that read and change keys and values.
// For registry.cpp only.
//
// Keys are rows with an id, their parent's id and their name; the hive's root
// key is kRootKeyId. A key path arrives here split into its names. Every
// change is one transaction; a failure that comes from the database is said
// (platform/problems) before its result is given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

namespace platform::registry::store {

inline constexpr int64_t kRootKeyId = 1;

// The hive whose file holds `hive`: the classes root lies in the machine's.
Hive fileHive(Hive hive);

// Names are stored as UTF-16LE bytes, since they need not be valid Unicode;
// these read such bytes (an odd last byte dropped).
std::u16string utf16FromBytes(const void* data, size_t size);

// One open connection to a hive's file, given back to the pool of idle
// connections when dropped.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens the hive's file; for writing it creates the file (and its folder)
  // with the hive's modes and the tables when they are missing.
  Result open(Hive hive, bool forWriting);

  // The key at `names` below `from`, ERROR_FILE_NOT_FOUND when one is
  // missing.
  Result findKey(int64_t from, const std::vector<std::u16string>& names, int64_t* id) const;
  // The same, making the missing keys in one transaction; `created` (may be
  // null) tells whether the last one was new.
  Result createKey(int64_t from, const std::vector<std::u16string>& names, int64_t* id, bool* created) const;
  // Removes the key at `names` below `parent` with its values; a key with
  // sub-keys of its own is refused (ERROR_ACCESS_DENIED).
  Result deleteKey(int64_t parent, const std::vector<std::u16string>& names) const;

  // A value of the key: ERROR_FILE_NOT_FOUND when it has none of that name,
  // ERROR_KEY_DELETED when the key itself is gone.
  Result readValue(int64_t key, std::u16string_view name, Value* out) const;
  Result setValue(int64_t key, std::u16string_view name, uint32_t type, const void* data, uint32_t size) const;
  Result deleteValue(int64_t key, std::u16string_view name) const;

  // Entries by index: sub-keys in name order, values in the order they were
  // first written; ERROR_NO_MORE_ITEMS past the last one.
  Result subKeyAt(int64_t key, uint32_t index, std::u16string* name) const;
  Result valueAt(int64_t key, uint32_t index, std::u16string* name, Value* value) const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::registry::store
