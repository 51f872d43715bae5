// Little-endian fields of fixtures written by hand, in a byte string or a
// byte vector: appended at the end, written over bytes already there, or
// read back. `size` is the field's width in bytes (at most 8).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace testsupport {

template <typename Bytes>
void appendLittleEndian(Bytes& bytes, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.push_back(static_cast<typename Bytes::value_type>(value >> (8 * i)));
}

// The fixed widths, for records laid out field by field.
template <typename Bytes>
void put16(Bytes& bytes, uint64_t value) {
  appendLittleEndian(bytes, value, 2);
}
template <typename Bytes>
void put32(Bytes& bytes, uint64_t value) {
  appendLittleEndian(bytes, value, 4);
}
template <typename Bytes>
void put64(Bytes& bytes, uint64_t value) {
  appendLittleEndian(bytes, value, 8);
}

// The bytes from `at` on must be there already.
template <typename Bytes>
void setLittleEndian(Bytes& bytes, size_t at, uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes.at(at + size_t(i)) = static_cast<typename Bytes::value_type>(value >> (8 * i));
}

template <typename Bytes>
uint64_t littleEndianAt(const Bytes& bytes, size_t at, int size) {
  uint64_t value = 0;
  for (int i = size; i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes.at(at + size_t(i)));
  return value;
}

// The field alone, as a byte string.
inline std::string littleEndian(uint64_t value, int size) {
  std::string bytes;
  appendLittleEndian(bytes, value, size);
  return bytes;
}

}  // namespace testsupport
