// Reads and writes registry values from the command line:
//   zerin-reg set user|machine KEY NAME dword NUMBER
//   zerin-reg set user|machine KEY NAME sz TEXT
//   zerin-reg set user|machine KEY NAME binary HEX
//   zerin-reg get user|machine KEY NAME
//   zerin-reg delete user|machine KEY NAME
// Key paths use "\" between keys. Exit code 0 on success, else the result
// code (capped at 255) or 64 for a bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codepage.h"
#include "platform/registry.h"

namespace reg = platform::registry;

namespace {

int usage() {
  std::fputs(
      "usage: zerin-reg set user|machine KEY NAME dword|sz|binary VALUE\n"
      "       zerin-reg get|delete user|machine KEY NAME\n",
      stderr);
  return 64;
}

// Exit statuses hold only 0 to 255, so larger result codes are reported as 255.
int code(reg::Result rc) { return rc > 255 ? 255 : static_cast<int>(rc); }

std::string utf8(const std::u16string& text) {
  std::string out;
  platform::codepage::fromUtf16(platform::codepage::kUtf8, text, out);
  return out;
}

// Two hex digits make one byte: "0a1F" gives {0x0a, 0x1f}. An odd length is refused, and an empty
// text gives no bytes and succeeds.
bool parseHex(const char* text, std::vector<uint8_t>* out) {
  const size_t length = std::strlen(text);
  if (length % 2) return false;
  for (size_t i = 0; i < length; i += 2) {
    char pair[3] = {text[i], text[i + 1], 0};
    char* end = nullptr;
    const long value = std::strtol(pair, &end, 16);
    // A pair that is not fully hex stops strtol before the terminator.
    if (*end) return false;
    out->push_back(static_cast<uint8_t>(value));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Every command needs at least a command, a hive, a key path and a value name.
  if (argc < 5) return usage();
  const std::string command = argv[1];
  const std::string hiveName = argv[2];
  if (hiveName != "user" && hiveName != "machine") return usage();
  const reg::Hive hive = hiveName == "user" ? reg::Hive::CurrentUser : reg::Hive::LocalMachine;
  const std::string_view keyPath = argv[3];
  const std::string_view name = argv[4];
  reg::Key key;

  if (command == "set") {
    if (argc != 7) return usage();
    const std::string type = argv[5];
    std::vector<uint8_t> bytes;
    uint32_t regType = reg::REG_NONE;
    if (type == "dword") {
      char* end = nullptr;
      // Base 0 takes decimal, 0x hex and leading-zero octal; the cast keeps the low 32 bits.
      const unsigned long value = std::strtoul(argv[6], &end, 0);
      // Refuses trailing characters and an empty value.
      if (*end || !*argv[6]) return usage();
      bytes = reg::dwordBytes(static_cast<uint32_t>(value));
      regType = reg::REG_DWORD;
    } else if (type == "sz") {
      bytes = reg::stringBytes(reg::utf16FromUtf8(argv[6]));
      regType = reg::REG_SZ;
    } else if (type == "binary") {
      if (!parseHex(argv[6], &bytes)) return usage();
      regType = reg::REG_BINARY;
    } else {
      return usage();
    }
    // set creates the key path when it is missing, while get and delete only open an existing key.
    reg::Result rc = reg::createKey(hive, keyPath, reg::KEY_ALL_ACCESS, &key);
    if (rc == reg::ERROR_SUCCESS) rc = key.set(name, regType, bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (rc != reg::ERROR_SUCCESS) std::fprintf(stderr, "zerin-reg: set failed with %ld\n", rc);
    return code(rc);
  }

  if (command == "get" || command == "delete") {
    if (argc != 5) return usage();
    // get needs only read access; delete needs full access.
    const uint32_t access = command == "get" ? reg::KEY_READ : reg::KEY_ALL_ACCESS;
    reg::Result rc = reg::openKey(hive, keyPath, access, &key);
    if (rc == reg::ERROR_SUCCESS && command == "delete") rc = key.deleteValue(name);
    reg::Value value;
    // Each step runs only when the one before it succeeded, so rc holds the first failure.
    if (rc == reg::ERROR_SUCCESS && command == "get") rc = key.read(name, &value);
    if (rc != reg::ERROR_SUCCESS) {
      std::fprintf(stderr, "zerin-reg: %s failed with %ld\n", command.c_str(), rc);
      return code(rc);
    }
    if (command == "get") {
      if (value.type == reg::REG_DWORD && value.data.size() == 4) {
        // Little-endian. The top byte is cast before the 24-bit shift so it is not shifted as an
        // int: bytes 01 00 00 80 print 2147483649.
        const uint32_t n =
            value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
        std::printf("dword %u\n", n);
      } else if (value.type == reg::REG_SZ || value.type == reg::REG_EXPAND_SZ) {
        std::printf("sz %s\n", utf8(reg::textOf(value.data)).c_str());
      } else {
        // Any other type, or a dword whose size is not 4, is printed as its type number followed
        // by its bytes in hex.
        std::printf("type %u hex ", value.type);
        for (uint8_t byte : value.data) std::printf("%02x", byte);
        std::printf("\n");
      }
    }
    return 0;
  }
  return usage();
}
