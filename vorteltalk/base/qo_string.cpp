/*
 * QoString is a NUL-terminated byte buffer on the malloc heap whose capacity is kept above its
 * length, and this file also holds the UTF-8 and UTF-16 conversions. Constructors and reserve go
 * through reallocate. When the text no longer fits, assign and append build a fresh buffer
 * themselves and copy the new bytes before freeing the old buffer, so a source inside the string
 * survives. The number appends format into a stack buffer and then append it. toUtf16 walks the
 * text with decodeUtf8, and the char16_t constructor goes the other way through appendUtf8.
 */
#include "vorteltalk/base/qo_string.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace QvObjects {
namespace {

constexpr int kInitialCapacity = 128;
constexpr int kMaxUtf16Units = 65536;

// The smallest multiple of 128 above n.
int grownCapacity(int n) {
  // Refusing n above INT_MAX - 256 keeps n + 128 within int. The rounding then always leaves room
  // for the NUL: n = 0 or 127 gives 128, and n = 128 gives 256.
  if (n < 0 || n > INT_MAX - 256) throw std::bad_alloc();
  return (n + 128) & ~127;
}

// A null text is empty. A negative n measures up to the NUL, under the same ceiling as
// grownCapacity, so later length sums cannot overflow.
int textLength(const char* text, int n) {
  if (text == nullptr) return 0;
  if (n < 0) {
    const size_t len = std::strlen(text);
    if (len > static_cast<size_t>(INT_MAX - 256)) throw std::bad_alloc();
    return static_cast<int>(len);
  }
  return n;
}

// Encodes v as up to six bytes: a lead byte whose high bits give the length, then 6-bit
// continuation bytes. Values from 0x7FFFFFFF up become EF BF BD, the encoding of U+FFFD. Example:
// 0xE9 is below 0x800, so it gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void appendUtf8(QoString& out, uint32_t v) {
  char bytes[6];
  int n = 0;
  if (v < 0x80) {
    bytes[n++] = static_cast<char>(v);
  } else if (v < 0x800) {
    bytes[n++] = static_cast<char>(0xC0 | (v >> 6));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v <= 0xFFFF) {
    bytes[n++] = static_cast<char>(0xE0 | (v >> 12));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x200000) {
    bytes[n++] = static_cast<char>(0xF0 | (v >> 18));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    bytes[n++] = static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x4000000) {
    bytes[n++] = static_cast<char>(0xF8 | (v >> 24));
    for (int shift = 18; shift >= 0; shift -= 6) bytes[n++] = static_cast<char>(0x80 | ((v >> shift) & 0x3F));
  } else if (v < 0x7FFFFFFF) {
    bytes[n++] = static_cast<char>(0xFC | (v >> 30));
    for (int shift = 24; shift >= 0; shift -= 6) bytes[n++] = static_cast<char>(0x80 | ((v >> shift) & 0x3F));
  } else {
    bytes[n++] = static_cast<char>(0xEF);
    bytes[n++] = static_cast<char>(0xBF);
    bytes[n++] = static_cast<char>(0xBD);
  }
  out.append(bytes, n);
}

}  // namespace

uint32_t decodeUtf8(const unsigned char* p, const unsigned char* end, int* consumed, bool* truncated) {
  *truncated = false;
  *consumed = 1;
  const unsigned char lead = *p;
  if (lead < 0x80) return lead;
  // A continuation byte (80 to BF) cannot start a sequence; it becomes U+FFFD and only that byte
  // is consumed.
  if (lead < 0xC0) return 0xFFFD;
  int len;
  uint32_t minimum;
  if (lead < 0xE0) {
    len = 2;
    minimum = 0x80;
  } else if (lead < 0xF0) {
    len = 3;
    minimum = 0x800;
  } else if (lead < 0xF8) {
    len = 4;
    minimum = 0x10000;
  } else if (lead < 0xFC) {
    len = 5;
    minimum = 0x200000;
  } else {
    len = 6;
    minimum = 0x4000000;
  }
  // The sequence may not run past the end of the text.
  if (end - p < len) {
    *truncated = true;
    *consumed = static_cast<int>(end - p);
    // All remaining bytes count as consumed, so a caller that advances by consumed lands exactly
    // on end.
    return 0xFFFD;
  }
  // 0x7F >> len keeps the lead byte's payload bits: 0x1F for len 2, 0x0F for len 3. Example: C3 A9
  // gives (3 << 6) | 0x29 = 0xE9.
  uint32_t value = lead & (0x7Fu >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0xFFFD;  // consumes the lead byte only
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  *consumed = len;
  // Overlong forms (C0 80 would be a NUL inside the text) and anything past
  // the UTF-16 range are not characters.
  if (len >= 5 || value < minimum) return 0xFFFD;
  return value;
}

// reallocate without keepContent leaves a buffer holding only a NUL and sets the length to 0.
QoString::QoString() { reallocate(kInitialCapacity, false); }

QoString::QoString(const char* text, int n) {
  const int len = textLength(text, n);
  reallocate(grownCapacity(len), false);
  if (len > 0) std::memcpy(data_, text, static_cast<size_t>(len));
  data_[len] = '\0';
  // The length is set after the copy because reallocate has just reset it to 0.
  length_ = len;
}

QoString::QoString(const QoString& other) : QoHeap(other) {
  // The copy's capacity fits the other string's length, not its capacity, so a large buffer with
  // short text is not copied whole.
  reallocate(grownCapacity(other.length_), false);
  if (other.length_ > 0) std::memcpy(data_, other.data_, static_cast<size_t>(other.length_));
  data_[other.length_] = '\0';
  length_ = other.length_;
}

QoString::QoString(const char16_t* text, int count) {
  reallocate(kInitialCapacity, false);
  if (text == nullptr) return;
  int units = count;
  if (units < 0) {
    units = 0;
    while (units < kMaxUtf16Units && text[units] != 0) ++units;
  }
  for (int i = 0; i < units; ++i) {
    uint32_t v = text[i];
    // A high surrogate directly followed by a low one combines into one code point: D83D DE00
    // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other unit, a lone surrogate included,
    // is encoded as it stands.
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < units && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (static_cast<uint32_t>(text[i + 1]) - 0xDC00);
      ++i;
    }
    appendUtf8(*this, v);
  }
}

QoString::~QoString() { std::free(data_); }

// With keepContent the old bytes and their NUL are copied, which needs a capacity above length_;
// otherwise the new buffer starts empty. The old buffer is freed only after the copy, so if
// qoAlloc throws, the string is unchanged.
void QoString::reallocate(int capacity, bool keepContent) {
  char* fresh = static_cast<char*>(qoAlloc(static_cast<size_t>(capacity)));
  if (keepContent && data_ != nullptr) {
    std::memcpy(fresh, data_, static_cast<size_t>(length_) + 1);
  } else {
    fresh[0] = '\0';
    length_ = 0;
  }
  std::free(data_);
  data_ = fresh;
  capacity_ = capacity;
}

QoString& QoString::assign(const char* text, int n) {
  const int len = textLength(text, n);
  if (capacity_ < len + 1) {
    // The source cannot lie in our buffer here (it would be shorter than the
    // buffer), but copy before freeing all the same.
    const int capacity = grownCapacity(len);
    char* fresh = static_cast<char*>(qoAlloc(static_cast<size_t>(capacity)));
    if (len > 0) std::memcpy(fresh, text, static_cast<size_t>(len));
    std::free(data_);
    data_ = fresh;
    capacity_ = capacity;
  } else if (len > 0) {
    // memmove rather than memcpy, because the text may overlap this buffer when it lies inside it.
    std::memmove(data_, text, static_cast<size_t>(len));
  }
  data_[len] = '\0';
  length_ = len;
  return *this;
}

QoString& QoString::operator=(const char* text) { return assign(text, -1); }

void QoString::reserve(int n) {
  if (n >= capacity_) reallocate(grownCapacity(n), true);
}

QoString& QoString::operator=(const QoString& other) {
  // Assigning a string to itself is skipped, since it would only rewrite the same bytes.
  if (this != &other) assign(other.data_, other.length_);
  return *this;
}

QoString& QoString::append(const char* text, int n) {
  const int len = textLength(text, n);
  if (len == 0) return *this;
  // The test is written as length_ > limit - len so that the sum is never computed when it would
  // overflow.
  if (length_ > INT_MAX - 256 - len) throw std::bad_alloc();
  const int newLength = length_ + len;
  // A newLength equal to capacity_ also reallocates, because the NUL needs one more byte.
  if (newLength >= capacity_) {
    // Copy the appended bytes before the old buffer goes: they may be ours.
    const int capacity = grownCapacity(newLength);
    char* fresh = static_cast<char*>(qoAlloc(static_cast<size_t>(capacity)));
    std::memcpy(fresh, data_, static_cast<size_t>(length_));
    std::memcpy(fresh + length_, text, static_cast<size_t>(len));
    std::free(data_);
    data_ = fresh;
    capacity_ = capacity;
  } else {
    // memmove, because the appended bytes may come from this buffer, as when s.append(s) fits.
    std::memmove(data_ + length_, text, static_cast<size_t>(len));
  }
  data_[newLength] = '\0';
  length_ = newLength;
  return *this;
}

QoString& QoString::append(const QoString& other) { return append(other.data_, other.length_); }

// Appends exactly one byte, even when c is NUL, so the length still grows by one.
QoString& QoString::append(char c) { return append(&c, 1); }

QoString& QoString::append(const char* text) { return append(text, -1); }

// Numbers are written without printf: every message header carries some.
QoString& QoString::appendNumber(uint32_t value) {
  // 16 bytes hold the ten digits of the largest uint32_t.
  char scratch[16];
  const auto end = std::to_chars(scratch, scratch + sizeof scratch, value).ptr;
  return append(scratch, static_cast<int>(end - scratch));
}

QoString& QoString::appendNumber64(int64_t value) {
  // Only the low 32 bits are written: 0x100000005 prints as 5, and -1 prints as 4294967295.
  return appendNumber(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

QoString& QoString::appendSigned(long value) {
  char scratch[32];
  const auto end = std::to_chars(scratch, scratch + sizeof scratch, value).ptr;
  return append(scratch, static_cast<int>(end - scratch));
}

QoString& QoString::appendDouble(double value) {
  // 400 bytes hold "%.0f" of any finite double, since the largest double has 309 integer digits;
  // snprintf cuts anything longer.
  char scratch[400];
  std::snprintf(scratch, sizeof scratch, "%.0f", value);
  return append(scratch, -1);
}

int QoString::compare(const char* text) const { return std::strcmp(c_str(), text != nullptr ? text : ""); }

int QoString::truncate(int n) {
  if (n >= 0 && n < length_) {
    length_ = n;
    data_[n] = '\0';
  }
  return n;
}

QoString QoString::toLower() const {
  QoString lower(*this);
  for (int i = 0; i < lower.length_; ++i) {
    // The byte is passed through unsigned char, because tolower of a negative char value is
    // undefined.
    lower.data_[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(lower.data_[i])));
  }
  return lower;
}

bool QoString::contains(const char* text) const {
  // A null text counts as found; an empty text is also found, since strstr matches it at the
  // start.
  if (text == nullptr) return true;
  return std::strstr(c_str(), text) != nullptr;
}

bool QoString::startsWith(const char* text) const {
  if (text == nullptr) return true;
  // strncmp compares only the prefix's length, so an empty prefix always matches.
  return std::strncmp(c_str(), text, std::strlen(text)) == 0;
}

// Each sequence becomes one unit, or a surrogate pair for U+10000 to U+10FFFF. Conversion stops
// before a code point whose units would pass capacity, so a pair is never split. A return equal to
// capacity can therefore mean cut text without a NUL.
int QoString::toUtf16(char16_t* buffer, int capacity) const {
  if (buffer == nullptr || capacity <= 0) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(c_str());
  // Sequences are bounded by the text that remains before the NUL.
  const auto* end = p + std::strlen(c_str());
  int written = 0;
  bool reachedEnd = false;
  while (true) {
    if (p >= end) {
      reachedEnd = true;
      break;
    }
    int consumed = 0;
    bool truncated = false;
    uint32_t v = decodeUtf8(p, end, &consumed, &truncated);
    // Example: 0x1F600 needs two units, D83D and DE00; other decoded values above 0x10FFFF become
    // a single U+FFFD.
    const int units = (v >= 0x10000 && v <= 0x10FFFF) ? 2 : 1;
    if (v > 0x10FFFF) v = 0xFFFD;
    if (written + units > capacity) break;
    if (units == 2) {
      buffer[written++] = static_cast<char16_t>(0xD800 + ((v - 0x10000) >> 10));
      buffer[written++] = static_cast<char16_t>(0xDC00 + ((v - 0x10000) & 0x3FF));
    } else {
      buffer[written++] = static_cast<char16_t>(v);
    }
    p += consumed;
    // A truncated sequence ends the text: its U+FFFD has been written and p already stands at end.
    if (truncated) {
      reachedEnd = true;
      break;
    }
  }
  // The NUL unit is added only when the whole text was converted and room remains.
  if (reachedEnd && written < capacity) buffer[written++] = 0;
  return written;
}

}  // namespace QvObjects
