// Helpers for the dictionary tests: reading strings out, and writing byte
// fixtures field by field.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/hash_chains.h"
#include "dictionary/loquary_dictionary.h"
#include "dictionary/loquary_string.h"

namespace dicttest {

inline std::u16string text(const vandrel::LoquaryString& s) {
  const char16_t* units = nullptr;
  unsigned count = 0;
  s.GetData(&units, &count);
  return std::u16string(units, count);
}

inline std::u16string translate(const vandrel::LoquaryDictionary& d, const char* request,
                                const int* options = nullptr) {
  return text(d.Translate(request, options));
}

// Builds a byte fixture one field at a time.
class Bytes {
 public:
  explicit Bytes(bool bigEndian = false) : big_(bigEndian) {}

  Bytes& raw(std::string_view s) {
    data_.insert(data_.end(), s.begin(), s.end());
    return *this;
  }
  Bytes& u8(uint8_t v) {
    data_.push_back(static_cast<char>(v));
    return *this;
  }
  Bytes& u16(uint16_t v) { return big_ ? u8(uint8_t(v >> 8)).u8(uint8_t(v)) : u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
  Bytes& u32(uint32_t v) {
    return big_ ? u16(uint16_t(v >> 16)).u16(uint16_t(v)) : u16(uint16_t(v)).u16(uint16_t(v >> 16));
  }
  // UTF-16 units in this fixture's byte order.
  Bytes& units(std::u16string_view s) {
    for (char16_t c : s) u16(c);
    return *this;
  }
  Bytes& u32s(std::initializer_list<uint32_t> vs) {
    for (uint32_t v : vs) u32(v);
    return *this;
  }
  Bytes& u16s(std::initializer_list<uint16_t> vs) {
    for (uint16_t v : vs) u16(v);
    return *this;
  }
  Bytes& append(const Bytes& other) {
    data_ += other.data_;
    return *this;
  }
  const std::string& str() const { return data_; }
  size_t size() const { return data_.size(); }

 private:
  bool big_;
  std::string data_;
};

// The 21-byte magic, the version and the encoding byte.
inline Bytes header(uint8_t major, uint8_t minor, uint8_t encoding = 0) {
  Bytes b;
  b.raw("Loquary Binary Format").u8(major).u8(minor).u8(encoding);
  return b;
}

inline void loadStream(vandrel::LoquaryDictionary& d, const std::string& bytes) {
  std::istringstream in(bytes);
  d.Load(in);
}

// UTF-16 little-endian text with its byte-order mark.
inline std::string utf16File(std::u16string_view s) {
  Bytes b;
  b.u8(0xFF).u8(0xFE).units(s);
  return b.str();
}

// Every key and text that lookups in the hash form reach.
inline std::map<std::string, std::u16string> reachableEntries(const vandrel_private::HashChains& chains) {
  std::map<std::string, std::u16string> entries;
  for (uint32_t b = 0; b < vandrel_private::kBucketCount; ++b) {
    for (const vandrel_private::DictionaryEntry* e = chains.Head(b); e != nullptr; e = e->next) {
      if (chains.Reachable(e)) entries.emplace(e->key, std::u16string(e->value.View()));
    }
  }
  return entries;
}

inline std::string written(const vandrel::LoquaryDictionary& d, int mode, int byteOrder = 1, int base = 0,
                           const int* options = nullptr) {
  std::ostringstream out;
  d.Write(out, mode, options, byteOrder, base);
  return out.str();
}

}  // namespace dicttest
