// The messaging library's 8-bit string. It holds UTF-8 by convention and
// never checks it; comparisons are byte-wise.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_heap.h"

namespace QvObjects {

class QoString : public QoHeap {
 public:
  // An empty string with a 128-byte buffer.
  QoString();
  // A copy of n bytes of text; n = -1 takes the bytes up to the NUL, and a
  // null text is the empty text.
  QoString(const char* text, int n = -1);
  QoString(const QoString& other);
  // UTF-16 text converted to UTF-8; count -1 takes the units up to the NUL
  // unit, at most 65536 of them.
  QoString(const char16_t* text, int count);
  ~QoString() override;

  // Replaces the content. The text may lie inside this string's own buffer.
  QoString& assign(const char* text, int n = -1);
  QoString& operator=(const char* text);
  QoString& operator=(const QoString& other);
  // Makes room for n bytes without changing the text, so that a text built
  // piece by piece is allocated once: when the capacity is not above n it
  // becomes the smallest multiple of 128 above n.
  void reserve(int n);

  // Appends n bytes (-1: up to the NUL). The text may lie inside this
  // string's own buffer, so s.append(s) doubles s.
  QoString& append(const char* text, int n);
  QoString& append(const QoString& other);
  QoString& append(char c);
  QoString& append(const char* text);
  // "%lu" of an unsigned 32-bit number.
  QoString& appendNumber(uint32_t value);
  // "%lu" of the low 32 bits of a 64-bit value: how times and time-outs are
  // written everywhere in the library.
  QoString& appendNumber64(int64_t value);
  // "%ld" of a signed number.
  QoString& appendSigned(long value);
  // "%.0f".
  QoString& appendDouble(double value);

  // strcmp against the text; null counts as "".
  int compare(const char* text) const;
  bool operator==(const char* text) const { return compare(text) == 0; }
  bool operator!=(const char* text) const { return compare(text) != 0; }
  bool operator==(const QoString& other) const { return compare(other.c_str()) == 0; }
  bool operator!=(const QoString& other) const { return compare(other.c_str()) != 0; }

  // When 0 <= n < length, cuts the string to n bytes; returns n.
  int truncate(int n);
  // A copy with every byte passed through tolower.
  QoString toLower() const;
  // True when text occurs in the string (the library's substring tests).
  bool contains(const char* text) const;
  bool startsWith(const char* text) const;

  // Writes the text as UTF-16 into buffer (capacity in units) and returns the
  // number of units written, a terminating NUL unit included when written.
  int toUtf16(char16_t* buffer, int capacity) const;

  const char* c_str() const { return data_ != nullptr ? data_ : ""; }
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  bool isEmpty() const { return length_ == 0; }

 private:
  void reallocate(int capacity, bool keepContent);

  char* data_ = nullptr;
  int length_ = 0;
  int capacity_ = 0;
};

// Decodes one code point of UTF-8 from [p, end). Sets *consumed to the bytes
// used. A lead byte without its continuation bytes, a continuation byte where
// a lead byte belongs and an overlong form all give U+FFFD; *truncated is set
// when the end cut a sequence short.
uint32_t decodeUtf8(const unsigned char* p, const unsigned char* end, int* consumed, bool* truncated);

}  // namespace QvObjects
