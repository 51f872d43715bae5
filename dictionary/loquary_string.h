// The string the dictionary library hands out: an immutable run of UTF-16
// units behind a reference-counted buffer. Copies share the buffer; every
// operation that changes the text builds a new buffer, so other copies keep
// theirs. Reference counts are atomic, so copies may live on different
// threads; one string object is still for one thread at a time.
//
// Conversion options are a pointer to an option word: 1 selects UTF-8, any
// other value the ANSI code page; a null pointer stands for the process-wide
// default (SetDefaultConversionOptions), itself null at start, meaning ANSI.
#pragma once

#include "dictionary/kl_err_exception.h"

namespace vandrel_private {
class ByteRunValue;
struct StringAccess;
}  // namespace vandrel_private

namespace vandrel {

// Conversion and comparison hooks. Each returns 0 on success or a
// KlErrException code ('BUFF' when the output does not fit, 'huh?' for any
// other failure); the compare hook returns <0, 0 or >0.
using MultibyteToWideSizeHook = int (*)(const char* bytes, int byteCount, unsigned* unitCount, const int* options);
using MultibyteToWideHook = int (*)(const char* bytes, int byteCount, char16_t* units, int unitCapacity,
                                    const int* options);
using WideToMultibyteSizeHook = int (*)(const char16_t* units, int unitCount, int* byteCount, const int* options);
using WideToMultibyteHook = int (*)(const char16_t* units, int unitCount, char* bytes, int byteCapacity, int* written,
                                    const int* options);
using CompareHook = int (*)(const char16_t* a, int aCount, const char16_t* b, int bCount);

class LoquaryString {
 public:
  LoquaryString();
  LoquaryString(const LoquaryString& other);
  LoquaryString(LoquaryString&& other) noexcept;
  // The decimal digits of value, with "-" when negative.
  explicit LoquaryString(int value);
  // Translation of request in the registry dictionary `dictionaryId`.
  LoquaryString(const char* request, int dictionaryId, const int* options);
  // Value of item `item` in the registry dictionary `dictionaryId`.
  LoquaryString(int item, int dictionaryId);
  ~LoquaryString();

  LoquaryString& operator=(const LoquaryString& other);
  LoquaryString& operator=(LoquaryString&& other) noexcept;

  // Setting the text; each replaces the whole content.
  void Assign(const char16_t* units, int count);
  void Assign(const char16_t* text);  // up to the first NUL unit
  void AssignMultibyte(const char* bytes, int length, const int* options);
  void AssignMultibyte(const char* text, const int* options);  // up to the first NUL byte
  // Length-prefixed bytes: the first byte is the length.
  void AssignPascal(const unsigned char* text, const int* options);
  // `length` bytes after the first byte; the first byte is not read.
  void AssignPascal(const unsigned char* text, int length, const int* options);

  // Reading and copying out.
  bool IsEmpty() const;
  unsigned Length() const;
  unsigned GetData(const char16_t** units, unsigned* count) const;
  // Length + 1: the capacity CopyTo needs for the whole text and its NUL.
  unsigned BufferLength() const;
  // Copies min(length + 1, capacity) - 1 units and a NUL after them. When
  // the text does not fit and throwIfTooSmall is set, throws 'BUFF' after
  // copying. A capacity of 0 (or no buffer) writes nothing.
  void CopyTo(char16_t* buffer, unsigned capacity, bool throwIfTooSmall) const;
  // Bytes of the code-page form plus 1.
  int MultibyteSize(const int* options) const;
  // Converts into at most capacity - 1 bytes and a NUL; returns the byte
  // count. When the text does not fit: throws 'BUFF' when asked to, else
  // leaves an empty string (capacity >= 1) and returns 0.
  unsigned ToMultibyte(char* buffer, unsigned capacity, bool throwIfTooSmall, const int* options) const;
  // Converts into buffer + 1 (at most capacity - 1 bytes, at most 255) and
  // stores the byte count in the first byte; no NUL. Returns 0. Too small:
  // as ToMultibyte, with a count byte of 0.
  int ToPascal(unsigned char* buffer, unsigned capacity, bool throwIfTooSmall, const int* options) const;

  // Comparison through the compare hook; strings sharing a buffer are equal.
  int Compare(const LoquaryString& other) const;
  bool operator==(const LoquaryString& other) const { return Compare(other) == 0; }
  bool operator!=(const LoquaryString& other) const { return Compare(other) != 0; }
  bool operator<(const LoquaryString& other) const { return Compare(other) < 0; }
  bool operator<=(const LoquaryString& other) const { return Compare(other) <= 0; }
  bool operator>(const LoquaryString& other) const { return Compare(other) > 0; }
  bool operator>=(const LoquaryString& other) const { return Compare(other) >= 0; }

  // Changing the text.
  void Clear();
  // Whether "0" + digit directly follows a "^".
  bool HasPlaceholder(unsigned char digit) const;
  // "^" followed by "0" + digit becomes the replacement ("^^" before it
  // leaves one "^").
  void ReplacePlaceholder(unsigned char digit, const LoquaryString& replacement);
  // Replaces the occurrence-th <param name="name"/> element by value.
  bool ReplaceParam(const char* name, const LoquaryString& value);
  bool ReplaceParam(const char* name, const LoquaryString& value, int occurrence);
  void TrimSpaces();
  void RemoveTrailingEllipsis();
  void ExpandEllipsis();
  // Drops "&" mnemonic markers and a " \b accelerator" tail.
  void StripMnemonic();
  void ColonsToHyphens();
  bool CutAtLastDot();
  bool IsBlank() const;
  // Decimal digits with an optional leading "-" or "+". False when a unit is
  // no digit (it is skipped) or the number does not fit an int (the value is
  // then clamped to the nearest int).
  bool ToInteger(int* value) const;

 private:
  friend struct vandrel_private::StringAccess;
  explicit LoquaryString(vandrel_private::ByteRunValue* buffer);
  void Swap(vandrel_private::ByteRunValue* buffer);

  vandrel_private::ByteRunValue* buffer_;
};

// Unit-by-unit comparison: a prefix sorts first; otherwise the first
// differing unit decides, taken as unsigned 16-bit values.
int CompareUnits(const char16_t* a, int aCount, const char16_t* b, int bCount);

// Installs conversion hooks; a null argument restores that built-in.
void SetConverters(MultibyteToWideSizeHook toWideSize, MultibyteToWideHook toWide, WideToMultibyteSizeHook toMultiSize,
                   WideToMultibyteHook toMulti);
// Installs the compare hook; null restores CompareUnits.
void SetCompareFunction(CompareHook compare);
bool UsingBuiltInConverters();
// The process-wide default options pointer. The pointed-to word must outlive
// its use.
void SetDefaultConversionOptions(const int* options);
const int* DefaultConversionOptions();

// Unicode classification used by the string operations.
signed char DigitValue(char16_t unit);
bool IsMinusSign(char16_t unit);
bool IsPlusSign(char16_t unit);
bool IsWhiteSpace(char16_t unit);

}  // namespace vandrel
