// Registry values as other programs may have written them, read back as
// numbers and texts. The input holds a value: its type (first byte), the
// length of its name in UTF-16 units (second byte), the name's units, then
// the value's bytes. The value is stored in a private per-user hive and:
// - its name comes back unchanged from the listing, and finds the value;
// - the launcher's key wrappers read it as the bytes say, each read checked
//   against a plain reading of the bytes, and the leading numbers of its text
//   against the C library's strtol and strtod;
// - once deleted, the key lists nothing.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "launcher/app/leading_number.h"
#include "launcher/app/regkey.h"
#include "platform/never_destroyed.h"
#include "platform/registry.h"

namespace {

namespace reg = platform::registry;

constexpr char16_t kKeyPath[] = u"Software\\Zerin\\Fuzz";

bool makeHiveOnce() {
  setenv("XDG_CONFIG_HOME", fuzzsupport::privateFolder().c_str(), 1);
  reg::Key key;
  if (reg::createKey(reg::Hive::CurrentUser, kKeyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS) {
    std::abort();
  }
  return true;
}

// The text a reader sees in the bytes: little-endian units up to the first
// NUL unit, an odd last byte as the low half of one more unit.
std::u16string unitsUpToNul(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    const char16_t unit = static_cast<char16_t>(bytes[i] | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0));
    if (unit == 0) break;
    text += unit;
  }
  return text;
}

std::string asciiStart(const std::u16string& text) {
  std::string ascii;
  for (const char16_t unit : text) {
    if (unit >= 0x80) break;
    ascii += static_cast<char>(unit);
  }
  return ascii;
}

bool startsHex(const std::string& ascii) {
  size_t at = ascii.find_first_not_of(" \t\r\n\v\f");
  if (at == std::string::npos) return false;
  if (ascii[at] == '+' || ascii[at] == '-') ++at;
  return ascii.compare(at, 2, "0x") == 0 || ascii.compare(at, 2, "0X") == 0;
}

// The leading numbers against the C library's readers (the "C" locale is the
// fuzzer's). Where those report a number out of range, %ld and %lf leave the
// result to the library; such texts are not compared. Hexadecimal forms are
// read as their leading 0, which strtod does not do.
void checkLeadingNumbers(const std::u16string& text) {
  const std::string ascii = asciiStart(text);
  long integer = 0;
  const bool gotInteger = tql_util::parseLeading(text.c_str(), &integer);
  char* end = nullptr;
  errno = 0;
  const long expectedInteger = std::strtol(ascii.c_str(), &end, 10);
  if (errno != ERANGE) {
    if (gotInteger != (end != ascii.c_str())) std::abort();
    if (gotInteger && integer != expectedInteger) std::abort();
  }

  double real = 0;
  const bool gotReal = tql_util::parseLeading(text.c_str(), &real);
  errno = 0;
  const double expectedReal = std::strtod(ascii.c_str(), &end);
  if (errno != ERANGE && !startsHex(ascii)) {
    if (gotReal != (end != ascii.c_str())) std::abort();
    if (gotReal && !(std::isnan(real) ? std::isnan(expectedReal) : real == expectedReal)) std::abort();
  }
}

void checkRegKeyReads(RegKey& key, const std::u16string& name, const std::vector<uint8_t>& bytes) {
  const uint32_t expectedDword =
      bytes.size() == 4 ? uint32_t(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24 : 0xFFFFFFFFu;
  if (key.readDword(name.c_str()) != expectedDword) std::abort();

  const char16_t* text = key.readString(name.c_str());
  if ((text == nullptr) != bytes.empty()) std::abort();
  const std::u16string expectedText = unitsUpToNul(bytes);
  if (text != nullptr && text != expectedText) std::abort();

  long integer = 0;
  const bool gotInteger = tql_util::parseLeading(expectedText.c_str(), &integer);
  if (key.readIntText(name.c_str(), -7) != (!bytes.empty() && gotInteger ? static_cast<int>(integer) : -7)) {
    std::abort();
  }
  double real = 0;
  const bool gotReal = tql_util::parseLeading(expectedText.c_str(), &real);
  const double readReal = key.readDoubleText(name.c_str(), -7.5);
  const double expectedReal = !bytes.empty() && gotReal ? real : -7.5;
  if (!(std::isnan(expectedReal) ? std::isnan(readReal) : readReal == expectedReal)) std::abort();

  void* data = nullptr;
  int size = -1;
  key.readBinary(name.c_str(), &data, &size);
  const std::unique_ptr<char[]> owned(static_cast<char*>(data));
  if (data == nullptr || size != static_cast<int>(bytes.size()) ||
      (size > 0 && std::memcmp(data, bytes.data(), bytes.size()) != 0)) {
    std::abort();
  }
}

void checkUtilReads(tql_util::reg_key_t& key, const std::u16string& name, const std::vector<uint8_t>& bytes) {
  long error = -1;
  const std::u16string text = key.read_string(name, u"default", &error);
  if (error != reg::ERROR_SUCCESS || text != unitsUpToNul(bytes)) std::abort();
  const uint32_t expectedDword =
      bytes.size() == 4 ? uint32_t(bytes[0]) | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24 : 17u;
  if (key.read_dword(name, 17, nullptr) != expectedDword) std::abort();
  char* data = nullptr;
  unsigned size = 0;
  if (!key.read_binary(name, &data, &size, "default", nullptr)) std::abort();
  const std::unique_ptr<char[]> owned(data);
  if (size != bytes.size() || (size > 0 && std::memcmp(data, bytes.data(), size) != 0)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = makeHiveOnce();
  (void)ready;
  if (size < 2) return 0;
  const uint32_t type = data[0] % 12;
  const size_t nameUnits = std::min<size_t>(data[1], (size - 2) / 2);
  std::u16string name;
  for (size_t i = 0; i < nameUnits; ++i) name += static_cast<char16_t>(data[2 + 2 * i] | data[3 + 2 * i] << 8);
  const std::vector<uint8_t> bytes(data + 2 + 2 * nameUnits, data + size);

  // The text helpers: textOf drops an odd last byte, and a text without a
  // NUL goes through its REG_SZ bytes unchanged.
  const std::u16string text = reg::textOf(bytes);
  const std::vector<uint8_t> even(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2 * 2));
  if (text != unitsUpToNul(even)) std::abort();
  if (reg::textOf(reg::stringBytes(text)) != text || reg::stringBytes(text).size() != 2 * text.size() + 2) {
    std::abort();
  }
  checkLeadingNumbers(unitsUpToNul(bytes));

  static platform::NeverDestroyed<RegKey> regKey(reg::Hive::CurrentUser, kKeyPath, reg::KEY_ALL_ACCESS);
  static platform::NeverDestroyed<tql_util::reg_key_t> utilKey(reg::Hive::CurrentUser, kKeyPath, reg::KEY_ALL_ACCESS,
                                                               true);
  reg::Key key;
  if (reg::openKey(reg::Hive::CurrentUser, kKeyPath, reg::KEY_ALL_ACCESS, &key) != reg::ERROR_SUCCESS) std::abort();
  // A name holding a NUL cannot be passed as a C string: those reads see it
  // cut at the NUL.
  const bool cName = name.find(u'\0') == std::u16string::npos;
  if (key.set(name, type, bytes.data(), static_cast<uint32_t>(bytes.size())) != reg::ERROR_SUCCESS) std::abort();

  std::u16string listed;
  reg::Value value;
  if (key.enumValue(0, &listed, &value) != reg::ERROR_SUCCESS || listed != name || value.type != type ||
      value.data != bytes) {
    std::abort();
  }
  if (key.enumValue(1, &listed) != reg::ERROR_NO_MORE_ITEMS) std::abort();
  if (cName) checkRegKeyReads(*regKey, name, bytes);
  checkUtilReads(*utilKey, name, bytes);

  if (key.deleteValue(name) != reg::ERROR_SUCCESS) std::abort();
  if (key.enumValue(0, &listed) != reg::ERROR_NO_MORE_ITEMS) std::abort();
  return 0;
}
