// The registry: per-user and per-machine hives of keys and typed values.
//
// Each hive is one SQLite database (places from platform/paths). Keys form a
// tree addressed by paths with "\" separators; key and value names compare
// without regard to case and keep the case they were created with. A value is
// a type and raw bytes (REG_SZ text is UTF-16LE with its terminating NUL).
// Results are the Windows result codes callers test for; nothing throws.
// Every write is one transaction, so processes writing the same hive at once
// lose nothing. A Key must not be used by two threads at once, nor on both
// sides of a fork.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::registry {

using Result = long;

inline constexpr Result ERROR_SUCCESS = 0;
inline constexpr Result ERROR_FILE_NOT_FOUND = 2;
inline constexpr Result ERROR_ACCESS_DENIED = 5;
inline constexpr Result ERROR_INVALID_HANDLE = 6;
inline constexpr Result ERROR_INVALID_DATA = 13;
inline constexpr Result ERROR_INVALID_PARAMETER = 87;
inline constexpr Result ERROR_MORE_DATA = 234;
inline constexpr Result ERROR_NO_MORE_ITEMS = 259;
inline constexpr Result ERROR_BADDB = 1009;
inline constexpr Result ERROR_KEY_DELETED = 1018;

inline constexpr uint32_t REG_NONE = 0;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr uint32_t REG_DWORD_BIG_ENDIAN = 5;
inline constexpr uint32_t REG_LINK = 6;
inline constexpr uint32_t REG_MULTI_SZ = 7;
inline constexpr uint32_t REG_QWORD = 11;

// Access rights. Opening with any right that writes needs a writable hive.
inline constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
inline constexpr uint32_t KEY_SET_VALUE = 0x0002;
inline constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr uint32_t KEY_NOTIFY = 0x0010;
inline constexpr uint32_t KEY_CREATE_LINK = 0x0020;
inline constexpr uint32_t KEY_DELETE = 0x10000;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_WRITE = 0x20006;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

enum class Hive {
  CurrentUser,   // the per-user hive
  LocalMachine,  // the machine hive
  ClassesRoot,   // "Software\Classes" of the machine hive
};

// The file that holds a hive.
std::string hiveFile(Hive hive);

struct Value {
  uint32_t type = REG_NONE;
  std::vector<uint8_t> data;
};

// An open key, or a closed one (default-constructed, moved from, or after a
// failed open). Operations on a closed key answer ERROR_INVALID_HANDLE.
class Key {
 public:
  Key();
  ~Key();
  Key(Key&& other) noexcept;
  Key& operator=(Key&& other) noexcept;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  bool isOpen() const;
  Result close();

  // The query of RegQueryValueEx: with data null, *size gets the size the
  // value needs; with a buffer smaller than the value, ERROR_MORE_DATA and
  // the needed size in *size; otherwise the bytes and their count. type and
  // size may be null (size must not be null when data is given).
  Result query(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const;
  Result read(std::u16string_view name, Value* out) const;
  Result set(std::u16string_view name, uint32_t type, const void* data, uint32_t size);
  Result deleteValue(std::u16string_view name);

  // Enumeration by index: sub-keys in name order, values in the order they
  // were first written. Past the last entry: ERROR_NO_MORE_ITEMS.
  Result enumSubKey(uint32_t index, std::u16string* name) const;
  Result enumValue(uint32_t index, std::u16string* name, Value* value = nullptr) const;

  // Sub-keys relative to this key. deleteSubKey removes a key without
  // sub-keys of its own (else ERROR_ACCESS_DENIED) together with its values.
  Result openSubKey(std::u16string_view path, uint32_t access, Key* out) const;
  Result createSubKey(std::u16string_view path, uint32_t access, Key* out, bool* created = nullptr) const;
  Result deleteSubKey(std::u16string_view path);

  // UTF-8 forms of the same.
  Result query(std::string_view name, uint32_t* type, void* data, uint32_t* size) const;
  Result read(std::string_view name, Value* out) const;
  Result set(std::string_view name, uint32_t type, const void* data, uint32_t size);
  Result deleteValue(std::string_view name);
  Result openSubKey(std::string_view path, uint32_t access, Key* out) const;
  Result createSubKey(std::string_view path, uint32_t access, Key* out, bool* created = nullptr) const;
  Result deleteSubKey(std::string_view path);

  struct State;

 private:
  friend Result openKey(Hive, std::u16string_view, uint32_t, Key*);
  friend Result createKey(Hive, std::u16string_view, uint32_t, Key*, bool*);
  std::unique_ptr<State> state_;
};

// RegOpenKeyEx: ERROR_FILE_NOT_FOUND when the key (or the hive) does not
// exist; ERROR_ACCESS_DENIED when a writing access is asked of a hive that
// cannot be written. An empty path opens the hive's root key.
Result openKey(Hive hive, std::u16string_view path, uint32_t access, Key* out);
// RegCreateKeyEx: opens the key, creating it and every missing key above it.
// created (may be null) tells whether the key was new.
Result createKey(Hive hive, std::u16string_view path, uint32_t access, Key* out, bool* created = nullptr);
Result openKey(Hive hive, std::string_view path, uint32_t access, Key* out);
Result createKey(Hive hive, std::string_view path, uint32_t access, Key* out, bool* created = nullptr);

// Value helpers: REG_SZ bytes (UTF-16LE with the NUL), REG_DWORD bytes, and
// the text of REG_SZ bytes up to their first NUL (an odd last byte dropped).
std::vector<uint8_t> stringBytes(std::u16string_view text);
std::vector<uint8_t> dwordBytes(uint32_t value);
std::u16string textOf(const std::vector<uint8_t>& bytes);

// UTF-8 to UTF-16 for names, by the code-page rule: each maximal ill-formed
// subsequence becomes one U+FFFD.
std::u16string utf16FromUtf8(std::string_view utf8);

}  // namespace platform::registry
