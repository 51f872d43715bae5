/*
 * Presents a Windows-style registry API (keys, values, access rights, error codes) over the sqlite
 * hive store. Each open Key owns a State holding its own store connection, key id, granted rights
 * and path from the file root. Sub-key calls reopen by joined path rather than by id. ClassesRoot
 * paths are prefixed with Software\Classes, and the store's fileHive picks the hive the key
 * records. Value helpers encode text as little-endian UTF-16 and numbers as little-endian dwords;
 * UTF-8 overloads convert and forward to the UTF-16 versions.
 */
#include "platform/registry.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/paths.h"
#include "platform/registry_store_sqlite.h"

namespace platform::registry {

struct Key::State {
  store::Connection connection;
  Hive hive = Hive::CurrentUser;
  // The store's id of this key; deleteSubKey and the value calls work from it.
  int64_t id = 0;
  uint32_t access = 0;
  std::u16string path;  // from the hive's file root
};

namespace {

// Holding any of these rights makes openAt ask for a writable connection.
constexpr uint32_t kWritingRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | KEY_DELETE;

// Empty parts are dropped, so "a\\\\b\\" gives {"a", "b"} and "" gives none, which names the root.
std::vector<std::u16string> splitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::u16string joinPath(std::u16string_view a, std::u16string_view b) {
  if (a.empty()) return std::u16string(b);
  if (b.empty()) return std::u16string(a);
  return std::u16string(a) + u"\\" + std::u16string(b);
}

// ClassesRoot keys are kept under Software\Classes; every other hive uses its path as given.
std::u16string hivePrefix(Hive hive) { return hive == Hive::ClassesRoot ? u"Software\\Classes" : u""; }

bool writes(uint32_t access) { return (access & kWritingRights) != 0; }

Result openAt(Hive hive, std::u16string_view fullPath, uint32_t access, bool create, Key::State** out, bool* created) {
  if (create) {
    // An existing key opens with the access asked for, so creating an
    // existing key for reading works in a hive that cannot be written.
    const Result rc = openAt(hive, fullPath, access, false, out, nullptr);
    if (rc != ERROR_FILE_NOT_FOUND) {
      if (rc == ERROR_SUCCESS && created) *created = false;
      return rc;
    }
  }
  store::Connection connection;
  // A read-only connection suffices unless creating or holding a writing right.
  Result rc = connection.open(hive, create || writes(access));
  if (rc != ERROR_SUCCESS) return rc;
  int64_t id = 0;
  const std::vector<std::u16string> names = splitPath(fullPath);
  if (create) {
    rc = connection.createKey(store::kRootKeyId, names, &id, created);
  } else {
    rc = connection.findKey(store::kRootKeyId, names, &id);
  }
  if (rc != ERROR_SUCCESS) return rc;
  // Ownership of the new State passes to the caller, who puts it into a Key's state_.
  auto* state = new Key::State;
  state->connection = std::move(connection);
  // Stores the hive that store::fileHive maps to, and the path carries the prefix, so sub-keys of
  // a ClassesRoot key stay under Software\Classes.
  state->hive = store::fileHive(hive);
  state->id = id;
  state->access = access;
  state->path = std::u16string(fullPath);
  *out = state;
  return ERROR_SUCCESS;
}

// What both enumerations ask first: an open key, the right to list, and
// room for the name.
Result mayEnumerate(const Key::State* state, uint32_t right, const std::u16string* name) {
  if (!state) return ERROR_INVALID_HANDLE;
  if (!(state->access & right)) return ERROR_ACCESS_DENIED;
  if (!name) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}

}  // namespace

std::string hiveFile(Hive hive) {
  return store::fileHive(hive) == Hive::CurrentUser ? paths::userRegistryHive() : paths::machineRegistryHive();
}

Key::Key() = default;
Key::~Key() = default;
Key::Key(Key&& other) noexcept = default;
Key& Key::operator=(Key&& other) noexcept = default;

bool Key::isOpen() const { return state_ != nullptr; }

Result Key::close() {
  if (!state_) return ERROR_INVALID_HANDLE;
  state_.reset();
  return ERROR_SUCCESS;
}

Result openKey(Hive hive, std::u16string_view path, uint32_t access, Key* out) {
  if (!out) return ERROR_INVALID_PARAMETER;
  // Cleared first, so on failure `out` is closed rather than left on an older key.
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(hive, joinPath(hivePrefix(hive), path), access, false, &state, nullptr);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result createKey(Hive hive, std::u16string_view path, uint32_t access, Key* out, bool* created) {
  if (!out) return ERROR_INVALID_PARAMETER;
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(hive, joinPath(hivePrefix(hive), path), access, true, &state, created);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result Key::query(std::u16string_view name, uint32_t* type, void* data, uint32_t* size) const {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  // Buffer sizing works like RegQueryValueEx: with no data pointer, *size receives the needed
  // length.
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Value found;
  const Result rc = state_->connection.readValue(state_->id, name, &found);
  if (rc != ERROR_SUCCESS) return rc;
  const std::vector<uint8_t>& bytes = found.data;
  if (type) *type = found.type;
  const auto needed = static_cast<uint32_t>(bytes.size());
  if (!data) {
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }
  if (*size < needed) {
    *size = needed;
    // *size now holds the needed length and nothing is copied; read relies on this to resize and
    // try again.
    return ERROR_MORE_DATA;
  }
  if (needed) std::memcpy(data, bytes.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

Result Key::read(std::u16string_view name, Value* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  uint32_t type = REG_NONE;
  uint32_t size = 0;
  Result rc = query(name, &type, nullptr, &size);
  // The value may change between the two queries; ask again until it fits.
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 8; ++attempt) {
    std::vector<uint8_t> bytes(size);
    uint32_t got = size;
    rc = query(name, &type, bytes.data(), &got);
    if (rc == ERROR_MORE_DATA) {
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    if (rc != ERROR_SUCCESS) return rc;
    // Trims the buffer when the value shrank between the queries.
    bytes.resize(got);
    out->type = type;
    out->data = std::move(bytes);
    return ERROR_SUCCESS;
  }
  return rc == ERROR_SUCCESS ? ERROR_MORE_DATA : rc;
}

Result Key::set(std::u16string_view name, uint32_t type, const void* data, uint32_t size) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  // A null pointer is allowed only with size 0, which stores an empty value.
  if (!data && size) return ERROR_INVALID_PARAMETER;
  return state_->connection.setValue(state_->id, name, type, data, size);
}

Result Key::deleteValue(std::u16string_view name) {
  if (!state_) return ERROR_INVALID_HANDLE;
  if (!(state_->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return state_->connection.deleteValue(state_->id, name);
}

Result Key::enumSubKey(uint32_t index, std::u16string* name) const {
  // Listing sub-keys needs KEY_ENUMERATE_SUB_KEYS; listing values needs KEY_QUERY_VALUE.
  const Result allowed = mayEnumerate(state_.get(), KEY_ENUMERATE_SUB_KEYS, name);
  if (allowed != ERROR_SUCCESS) return allowed;
  return state_->connection.subKeyAt(state_->id, index, name);
}

Result Key::enumValue(uint32_t index, std::u16string* name, Value* value) const {
  const Result allowed = mayEnumerate(state_.get(), KEY_QUERY_VALUE, name);
  if (allowed != ERROR_SUCCESS) return allowed;
  return state_->connection.valueAt(state_->id, index, name, value);
}

Result Key::openSubKey(std::u16string_view path, uint32_t access, Key* out) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!state_) return ERROR_INVALID_HANDLE;
  out->state_.reset();
  Key::State* state = nullptr;
  const Result rc = openAt(state_->hive, joinPath(state_->path, path), access, false, &state, nullptr);
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result Key::createSubKey(std::u16string_view path, uint32_t access, Key* out, bool* created) const {
  if (!out) return ERROR_INVALID_PARAMETER;
  if (!state_) return ERROR_INVALID_HANDLE;
  out->state_.reset();
  // Creating needs the right to make sub-keys only when one is missing.
  Key::State* state = nullptr;
  // Trying a plain open first means an existing sub-key needs no KEY_CREATE_SUB_KEY on this key.
  Result rc = openAt(state_->hive, joinPath(state_->path, path), access, false, &state, nullptr);
  if (rc == ERROR_FILE_NOT_FOUND) {
    if (!(state_->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    rc = openAt(state_->hive, joinPath(state_->path, path), access, true, &state, created);
  } else if (rc == ERROR_SUCCESS && created) {
    *created = false;
  }
  if (rc == ERROR_SUCCESS) out->state_.reset(state);
  return rc;
}

Result Key::deleteSubKey(std::u16string_view path) {
  if (!state_) return ERROR_INVALID_HANDLE;
  const std::vector<std::u16string> names = splitPath(path);
  // An empty path or one of only backslashes would name this key itself, so it is refused.
  if (names.empty()) return ERROR_INVALID_PARAMETER;
  // The key's own connection may be read-only; deleting needs a writable one.
  store::Connection connection;
  const Result rc = connection.open(state_->hive, true);
  if (rc != ERROR_SUCCESS) return rc;
  // The names are resolved from this key's id, not its path.
  return connection.deleteKey(state_->id, names);
}

Result Key::query(std::string_view name, uint32_t* type, void* data, uint32_t* size) const {
  // The UTF-8 overloads from here on convert with utf16FromUtf8 and forward unchanged.
  return query(std::u16string_view(utf16FromUtf8(name)), type, data, size);
}
Result Key::read(std::string_view name, Value* out) const {
  return read(std::u16string_view(utf16FromUtf8(name)), out);
}
Result Key::set(std::string_view name, uint32_t type, const void* data, uint32_t size) {
  return set(std::u16string_view(utf16FromUtf8(name)), type, data, size);
}
Result Key::deleteValue(std::string_view name) { return deleteValue(std::u16string_view(utf16FromUtf8(name))); }
Result Key::openSubKey(std::string_view path, uint32_t access, Key* out) const {
  return openSubKey(std::u16string_view(utf16FromUtf8(path)), access, out);
}
Result Key::createSubKey(std::string_view path, uint32_t access, Key* out, bool* created) const {
  return createSubKey(std::u16string_view(utf16FromUtf8(path)), access, out, created);
}
Result Key::deleteSubKey(std::string_view path) { return deleteSubKey(std::u16string_view(utf16FromUtf8(path))); }

Result openKey(Hive hive, std::string_view path, uint32_t access, Key* out) {
  return openKey(hive, std::u16string_view(utf16FromUtf8(path)), access, out);
}
Result createKey(Hive hive, std::string_view path, uint32_t access, Key* out, bool* created) {
  return createKey(hive, std::u16string_view(utf16FromUtf8(path)), access, out, created);
}

std::vector<uint8_t> stringBytes(std::u16string_view text) {
  std::vector<uint8_t> bytes;
  // One code unit is two bytes; the extra pair is room for the terminator.
  bytes.reserve((text.size() + 1) * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes.push_back(static_cast<uint8_t>(c >> 8));
  }
  // Ends with a two-byte NUL; "ab" gives 61 00 62 00 00 00.
  bytes.push_back(0);
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> dwordBytes(uint32_t value) {
  // Least significant byte first; 0x01020304 gives 04 03 02 01.
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

std::u16string textOf(const std::vector<uint8_t>& bytes) {
  std::u16string text = store::utf16FromBytes(bytes.data(), bytes.size());
  const size_t nul = text.find(u'\0');
  // Text stops at the first NUL, so a terminator and anything after it are dropped.
  if (nul != std::u16string::npos) text.resize(nul);
  return text;
}

std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  codepage::toUtf16(codepage::kUtf8, utf8, out);
  return out;
}

}  // namespace platform::registry
