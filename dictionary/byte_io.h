// Bounds-checked reading and plain writing of the binary layouts' integers
// in either byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/byte_order.h"

namespace vandrel_private {

// Reads from a memory range. Every read checks what remains first and
// leaves the cursor where it was when it fails.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  size_t Remaining() const { return size_ - pos_; }
  bool AtEnd() const { return pos_ == size_; }

  bool U8(uint8_t& value) {
    if (Remaining() < 1) return false;
    value = data_[pos_++];
    return true;
  }
  bool U16(uint16_t& value, bool bigEndian) {
    if (Remaining() < 2) return false;
    const uint8_t* p = data_ + pos_;
    value = bigEndian ? platform::byte_order::readBigEndian16(p) : platform::byte_order::readLittleEndian16(p);
    pos_ += 2;
    return true;
  }
  bool U32(uint32_t& value, bool bigEndian) {
    if (Remaining() < 4) return false;
    const uint8_t* p = data_ + pos_;
    value = bigEndian ? platform::byte_order::readBigEndian32(p) : platform::byte_order::readLittleEndian32(p);
    pos_ += 4;
    return true;
  }
  // A run of `count` bytes, checked before anything is allocated.
  bool Bytes(uint64_t count, std::vector<uint8_t>& out) {
    if (count > Remaining()) return false;
    out.assign(data_ + pos_, data_ + pos_ + count);
    pos_ += static_cast<size_t>(count);
    return true;
  }
  bool Skip(uint64_t count, const uint8_t** start) {
    if (count > Remaining()) return false;
    *start = data_ + pos_;
    pos_ += static_cast<size_t>(count);
    return true;
  }
  // An array of `count` integers of T's size, checked before allocation.
  template <typename T>
  bool Array(uint64_t count, std::vector<T>& out, bool bigEndian) {
    if (count > Remaining() / sizeof(T)) return false;
    out.resize(static_cast<size_t>(count));
    for (T& v : out) {
      if constexpr (sizeof(T) == 2) {
        U16(v, bigEndian);
      } else {
        U32(v, bigEndian);
      }
    }
    return true;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Appends integers in the chosen byte order.
class ByteWriter {
 public:
  ByteWriter(std::string& out, bool bigEndian) : out_(out), bigEndian_(bigEndian) {}

  void U8(uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint16_t v) {
    if (bigEndian_) {
      U8(uint8_t(v >> 8));
      U8(uint8_t(v));
    } else {
      U8(uint8_t(v));
      U8(uint8_t(v >> 8));
    }
  }
  void U32(uint32_t v) {
    if (bigEndian_) {
      U16(uint16_t(v >> 16));
      U16(uint16_t(v));
    } else {
      U16(uint16_t(v));
      U16(uint16_t(v >> 16));
    }
  }
  void Bytes(const void* p, size_t n) { out_.append(static_cast<const char*>(p), n); }
  // UTF-16 units held in machine order, written in the chosen order.
  void Units(const void* p, size_t byteLength) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i + 1 < byteLength; i += 2) {
      uint16_t unit;
      std::memcpy(&unit, b + i, 2);
      U16(unit);
    }
    if (byteLength % 2 != 0) U8(b[byteLength - 1]);
  }

 private:
  std::string& out_;
  bool bigEndian_;
};

// Converts UTF-16 units between a file's byte order and machine order in
// place; an odd last byte stays.
void SwapUnitsIfNeeded(std::vector<uint8_t>& area, bool bigEndian);

}  // namespace vandrel_private
