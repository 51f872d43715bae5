/*
 * Wraps platform registry keys in two helpers. RegKey keeps its last status in lastError and hands
 * out pointers into buffers it owns. tql_util::reg_key_t returns status codes and copies into
 * standard strings. Both open through openOrCreate, so any access that includes a write right
 * creates a missing key, and both read DWORDs through queryDword. A pointer from RegKey stays
 * valid only until the next call that reuses the same buffer, or until close() or another open
 * frees it.
 */
#include "launcher/app/regkey.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "launcher/app/leading_number.h"
#include "platform/byte_order.h"

namespace reg = platform::registry;

namespace {

// An enumerated name must be shorter than this, leaving one unit for the NUL.
constexpr uint32_t kNameUnits = 128;
// Returned by readDword both for a closed key and for a failed read, so a stored 0xFFFFFFFF can
// only be told apart through lastError.
constexpr uint32_t kFailedDword = 0xFFFFFFFFu;

bool asksToWrite(uint32_t access) { return (access & (reg::KEY_SET_VALUE | reg::KEY_CREATE_SUB_KEY)) != 0; }

// RegOpenKeyEx, and RegCreateKeyEx in its place when the access writes.
long openOrCreate(reg::Hive root, std::u16string_view subKey, uint32_t access, reg::Key* key) {
  long rc = reg::openKey(root, subKey, access, key);
  // Read-only access never creates, so a missing key then stays unopened and the open error is
  // returned.
  if (rc != reg::ERROR_SUCCESS && asksToWrite(access)) rc = reg::createKey(root, subKey, access, key);
  return rc;
}

std::u16string_view nameOf(const char16_t* name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Reads a value of exactly four bytes, whatever type it was stored with (a
// choice stored as REG_BINARY reads as well); other sizes are no DWORD.
long queryDword(const reg::Key& key, std::u16string_view name, uint32_t* out) {
  uint32_t type = reg::REG_NONE;
  uint8_t bytes[4] = {};
  uint32_t size = sizeof bytes;
  const long rc = key.query(name, &type, bytes, &size);
  if (rc != reg::ERROR_SUCCESS) return rc;
  // The query leaves size at the bytes it returned, and only exactly 4 passes; for example, a
  // 2-byte binary value gives ERROR_INVALID_DATA.
  if (size != 4) return reg::ERROR_INVALID_DATA;
  *out = platform::byte_order::readLittleEndian32(bytes);
  return reg::ERROR_SUCCESS;
}

}  // namespace

RegKey::RegKey() = default;

RegKey::RegKey(reg::Hive root, const char16_t* subKey, uint32_t access) { open(root, subKey, access); }

RegKey::~RegKey() { close(); }

void RegKey::open(reg::Hive root, const char16_t* subKey, uint32_t access) {
  close();
  lastError = 0;
  const std::u16string_view path = nameOf(subKey);
  // lastError ends up holding the open status, and the path is copied only on success, so
  // subKeyPath_ stays null after a failed open.
  lastError = openOrCreate(root, path, access, &key_);
  if (lastError == reg::ERROR_SUCCESS) {
    // The extra unit, zeroed by make_unique, leaves the copied path NUL-terminated.
    subKeyPath_ = std::make_unique<char16_t[]>(path.size() + 1);
    std::copy(path.begin(), path.end(), subKeyPath_.get());
  }
}

void RegKey::openClassesRoot(const char16_t* subKey, uint32_t access) { open(reg::Hive::ClassesRoot, subKey, access); }
void RegKey::openCurrentUser(const char16_t* subKey, uint32_t access) { open(reg::Hive::CurrentUser, subKey, access); }
void RegKey::openLocalMachine(const char16_t* subKey, uint32_t access) {
  open(reg::Hive::LocalMachine, subKey, access);
}

void RegKey::close() {
  // lastError takes the close status only when a key was open; closing a closed key leaves it as
  // it was.
  if (key_.isOpen()) lastError = key_.close();
  subKeyPath_.reset();
  // Every string or name pointer handed out before becomes invalid here.
  stringBuffer_.reset();
  stringCapacity_ = 0;
  subKeyNames_.reset();
  valueNames_.reset();
}

uint32_t RegKey::readDword(const char16_t* name) {
  if (!key_.isOpen()) return kFailedDword;
  uint32_t value = kFailedDword;
  lastError = queryDword(key_, nameOf(name), &value);
  return lastError == reg::ERROR_SUCCESS ? value : kFailedDword;
}

const char16_t* RegKey::readString(const char16_t* name) {
  if (!key_.isOpen()) return nullptr;
  uint32_t size = 0;
  lastError = key_.query(nameOf(name), nullptr, nullptr, &size);
  if (lastError != reg::ERROR_SUCCESS) return nullptr;
  // Room for an odd last byte and for the terminating NUL.
  const uint32_t needed = ((size + 1) / 2 + 1) * 2;
  if (stringCapacity_ < needed) {
    // The buffer only grows: a smaller later value reuses it, so its capacity matches the largest
    // value read since the last close.
    stringBuffer_ = std::make_unique<char16_t[]>(needed / 2);
    stringCapacity_ = needed;
  }
  std::memset(stringBuffer_.get(), 0, stringCapacity_);
  // Two bytes are held back from the read so a terminator can still follow a value that fills the
  // rest.
  uint32_t got = stringCapacity_ - 2;
  lastError = key_.query(nameOf(name), nullptr, stringBuffer_.get(), &got);
  // An empty value returns null just like a failed read, although lastError then holds success.
  if (lastError != reg::ERROR_SUCCESS || got == 0) return nullptr;
  // (got + 1) / 2 is the unit just past the data, rounding an odd byte count up; got = 9 puts the
  // NUL in unit 5 of the 6.
  stringBuffer_[(got + 1) / 2] = u'\0';
  return stringBuffer_.get();
}

int RegKey::readIntText(const char16_t* name, int dflt) {
  const char16_t* text = readString(name);
  long value = 0;
  // Missing text or no leading number gives dflt, while text such as "12abc" reads as 12.
  if (!text || !tql_util::parseLeading(text, &value)) return dflt;
  return static_cast<int>(value);
}

double RegKey::readDoubleText(const char16_t* name, double dflt) {
  const char16_t* text = readString(name);
  double value = 0;
  if (!text || !tql_util::parseLeading(text, &value)) return dflt;
  return value;
}

void RegKey::readBinary(const char16_t* name, void** data, int* size) {
  // With no open key or a null out-pointer, *data and *size are left as the caller set them.
  if (!key_.isOpen() || !data || !size) return;
  uint32_t needed = 0;
  lastError = key_.query(nameOf(name), nullptr, nullptr, &needed);
  if (lastError != reg::ERROR_SUCCESS) return;
  // At least one byte is allocated, so even a zero-length value gives a non-null buffer; on
  // success the caller owns it and must delete[] it.
  auto* buffer = new char[needed ? needed : 1];
  // got can come back smaller than needed, and *size reports what was actually read.
  uint32_t got = needed;
  lastError = key_.query(nameOf(name), nullptr, buffer, &got);
  if (lastError != reg::ERROR_SUCCESS) {
    // Never hand out a buffer that the read did not fill.
    delete[] buffer;
    *data = nullptr;
    *size = 0;
    return;
  }
  *data = buffer;
  *size = static_cast<int>(got);
}

void RegKey::writeDword(const char16_t* name, uint32_t value) {
  if (!key_.isOpen()) return;
  const auto bytes = reg::dwordBytes(value);
  lastError = key_.set(nameOf(name), reg::REG_DWORD, bytes.data(), 4);
}

void RegKey::writeString(const char16_t* name, const char16_t* text) {
  if (!key_.isOpen()) return;
  if (!text) {
    // A null text is refused before the call, and the stored value stays as it was.
    lastError = reg::ERROR_INVALID_PARAMETER;
    return;
  }
  const auto bytes = reg::stringBytes(text);
  lastError = key_.set(nameOf(name), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

void RegKey::writeBinary(const char16_t* name, const void* data, int size) {
  if (!key_.isOpen()) return;
  // A negative size is refused rather than cast to a huge unsigned count.
  if (size < 0) {
    lastError = reg::ERROR_INVALID_PARAMETER;
    return;
  }
  lastError = key_.set(nameOf(name), reg::REG_BINARY, data, static_cast<uint32_t>(size));
}

bool RegKey::deleteValue(const char16_t* name) {
  if (!key_.isOpen()) return false;
  lastError = key_.deleteValue(nameOf(name));
  return lastError == reg::ERROR_SUCCESS;
}

reg::Key RegKey::createSubKeyString(const char16_t* subKey, const char16_t* name, const char16_t* text) {
  reg::Key sub;
  if (!key_.isOpen()) return sub;
  lastError = key_.createSubKey(nameOf(subKey), reg::KEY_WRITE, &sub);
  // On failure an empty Key is returned, not the partly filled sub.
  if (lastError != reg::ERROR_SUCCESS) return reg::Key();
  // With null text the subkey is only created and no value is written; either way the caller gets
  // the open subkey.
  if (text) {
    const auto bytes = reg::stringBytes(text);
    lastError = sub.set(nameOf(name), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  return sub;
}

bool RegKey::deleteSubKey(const char16_t* subKey) {
  if (!key_.isOpen()) return false;
  lastError = key_.deleteSubKey(nameOf(subKey));
  return lastError == reg::ERROR_SUCCESS;
}

const char16_t* RegKey::enumSubKey(uint32_t index) {
  if (!key_.isOpen()) return nullptr;
  std::u16string name;
  lastError = key_.enumSubKey(index, &name);
  if (lastError != reg::ERROR_SUCCESS) return nullptr;
  // Names of 128 units or more are refused with ERROR_MORE_DATA, because they would not fit with
  // their NUL.
  if (name.size() >= kNameUnits) {
    lastError = reg::ERROR_MORE_DATA;
    return nullptr;
  }
  // Allocated once per open key and reused, so each call overwrites the name returned by the
  // previous one.
  if (!subKeyNames_) subKeyNames_ = std::make_unique<char16_t[]>(kNameUnits);
  std::copy(name.begin(), name.end(), subKeyNames_.get());
  subKeyNames_[name.size()] = u'\0';
  return subKeyNames_.get();
}

const char16_t* RegKey::enumValue(uint32_t index) {
  if (!key_.isOpen()) return nullptr;
  std::u16string name;
  lastError = key_.enumValue(index, &name);
  if (lastError != reg::ERROR_SUCCESS) return nullptr;
  if (name.size() >= kNameUnits) {
    lastError = reg::ERROR_MORE_DATA;
    return nullptr;
  }
  // Kept apart from the subkey buffer, so a value name and a subkey name can be held at the same
  // time.
  if (!valueNames_) valueNames_ = std::make_unique<char16_t[]>(kNameUnits);
  std::copy(name.begin(), name.end(), valueNames_.get());
  valueNames_[name.size()] = u'\0';
  return valueNames_.get();
}

namespace tql_util {

reg_key_t::reg_key_t(reg::Hive root, const std::u16string& subKey, uint32_t access, bool openNow)
    : root_(root), access_(access), subKey_(subKey) {
  // With openNow false the key stays closed until open() is called; the status of this first open
  // is not kept.
  if (openNow) open();
}

reg_key_t::~reg_key_t() { close(); }

long reg_key_t::open() {
  close();
  // open() closes first, so calling it twice does not leave the earlier key open.
  return openOrCreate(root_, subKey_, access_, &key_);
}

long reg_key_t::close() {
  // Closing a key that is not open counts as success.
  if (!key_.isOpen()) return reg::ERROR_SUCCESS;
  return key_.close();
}

uint32_t reg_key_t::read_dword(const std::u16string& name, uint32_t dflt, long* error) {
  uint32_t value = dflt;
  // dflt is kept unless the value reads back as exactly four bytes.
  const long rc = key_.isOpen() ? queryDword(key_, name, &value) : reg::ERROR_INVALID_HANDLE;
  if (error) *error = rc;
  return rc == reg::ERROR_SUCCESS ? value : dflt;
}

std::u16string reg_key_t::read_string(const std::u16string& name, const std::u16string& dflt, long* error) {
  uint32_t size = 0;
  long rc = key_.isOpen() ? key_.query(name, nullptr, nullptr, &size) : reg::ERROR_INVALID_HANDLE;
  if (error) *error = rc;
  // A closed key, a missing value or an empty value gives an empty string rather than dflt; dflt
  // comes back only when the second read fails.
  if (rc != reg::ERROR_SUCCESS || size == 0) return {};
  // Sized as in RegKey::readString: a 9-byte value gives 6 units, or 12 bytes of room.
  std::u16string buffer((size + 1) / 2 + 1, u'\0');
  uint32_t got = static_cast<uint32_t>(buffer.size() * 2);
  rc = key_.query(name, nullptr, buffer.data(), &got);
  if (error) *error = rc;
  if (rc != reg::ERROR_SUCCESS) return dflt;
  const size_t nul = buffer.find(u'\0');
  // Cuts at the first NUL, which drops the stored terminator and anything after it.
  if (nul != std::u16string::npos) buffer.resize(nul);
  return buffer;
}

bool reg_key_t::read_binary(const std::u16string& name, char** data, unsigned* size, const std::string& dflt,
                            long* error) {
  if (!data || !size) return false;
  uint32_t needed = 0;
  long rc = key_.isOpen() ? key_.query(name, nullptr, nullptr, &needed) : reg::ERROR_INVALID_HANDLE;
  char* buffer = nullptr;
  if (rc == reg::ERROR_SUCCESS) {
    buffer = new char[needed ? needed : 1];
    uint32_t got = needed;
    rc = key_.query(name, nullptr, buffer, &got);
    // needed takes the size that the second read reports.
    needed = got;
  }
  if (error) *error = rc;
  if (rc == reg::ERROR_SUCCESS) {
    *data = buffer;
    *size = needed;
    return true;
  }
  delete[] buffer;
  *data = new char[dflt.size() ? dflt.size() : 1];
  std::memcpy(*data, dflt.data(), dflt.size());
  *size = static_cast<unsigned>(dflt.size());
  return false;
}

long reg_key_t::write_dword(const std::u16string& name, uint32_t value) {
  if (!key_.isOpen()) return reg::ERROR_INVALID_HANDLE;
  const auto bytes = reg::dwordBytes(value);
  return key_.set(name, reg::REG_DWORD, bytes.data(), 4);
}

long reg_key_t::write_string(const std::u16string& name, const std::u16string& text) {
  if (!key_.isOpen()) return reg::ERROR_INVALID_HANDLE;
  const auto bytes = reg::stringBytes(text);
  return key_.set(name, reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

long reg_key_t::write_binary(const std::u16string& name, const void* data, unsigned size) {
  if (!key_.isOpen()) return reg::ERROR_INVALID_HANDLE;
  return key_.set(name, reg::REG_BINARY, data, size);
}

bool reg_key_t::delete_value(const std::u16string& name) {
  return key_.isOpen() && key_.deleteValue(name) == reg::ERROR_SUCCESS;
}

bool reg_key_t::delete_key(const std::u16string& subKey) {
  return key_.isOpen() && key_.deleteSubKey(subKey) == reg::ERROR_SUCCESS;
}

reg_key_t make_hkcr_key(const std::u16string& subKey, uint32_t access, bool openNow) {
  return reg_key_t(reg::Hive::ClassesRoot, subKey, access, openNow);
}
reg_key_t make_hkcu_key(const std::u16string& subKey, uint32_t access, bool openNow) {
  return reg_key_t(reg::Hive::CurrentUser, subKey, access, openNow);
}
reg_key_t make_hklm_key(const std::u16string& subKey, uint32_t access, bool openNow) {
  return reg_key_t(reg::Hive::LocalMachine, subKey, access, openNow);
}

bool isMembershipEnabled() {
  // Opened read-only, so a missing key is never created; read_dword then gives 0 and membership
  // reads as off.
  reg_key_t key(reg::Hive::LocalMachine, u"software\\zerin\\tessarine quillory\\7.0", reg::KEY_READ, true);
  // Only a four-byte value equal to 1 enables it; any other number or size counts as off.
  return key.read_dword(u"EnableMembership", 0, nullptr) == 1;
}

}  // namespace tql_util
