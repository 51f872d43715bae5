/*
 * Implements LoquaryString as a handle on a reference-counted ByteRunValue of UTF-16 units: copies
 * share one buffer through AddRef and Release, and edits build a new buffer and put it in place
 * through Swap rather than writing into the shared one. An empty string points at the shared
 * ByteRunValue::Empty() buffer instead of null, so methods read buffer_ without a null check, and
 * a moved-from string is left holding that empty buffer. Multibyte conversion and comparison are
 * handed to vandrel_private hooks whose nonzero codes are thrown as KlErrException. The remaining
 * methods are text edits for placeholders, param elements, spaces, ellipses and mnemonics.
 */
#include "dictionary/loquary_string.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "dictionary/byte_run_value.h"

namespace vandrel {

using vandrel_private::ByteRunValue;

namespace {

// Lengths above INT_MAX are capped, since the conversion and compare hooks take int counts.
int clampToInt(size_t n) { return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

std::u16string_view viewOf(const ByteRunValue* buffer) { return buffer->View(); }

}  // namespace

// Even the default string takes a reference on the shared empty buffer, which keeps buffer_
// non-null from the start.
LoquaryString::LoquaryString() : LoquaryString(ByteRunValue::Empty()) {}

LoquaryString::LoquaryString(ByteRunValue* buffer) : buffer_(buffer) { buffer_->AddRef(); }

LoquaryString::LoquaryString(const LoquaryString& other) : LoquaryString(other.buffer_) {}

// The source is given the empty buffer instead of null, so its destructor and any later call still
// find a buffer to release and read.
LoquaryString::LoquaryString(LoquaryString&& other) noexcept : buffer_(other.buffer_) {
  other.buffer_ = ByteRunValue::Empty();
  other.buffer_->AddRef();
}

// Digits come out lowest first and each is inserted at the front; for -2147483648 the 64-bit
// magnitude 2147483648 gives ten digits, then the sign is prepended.
LoquaryString::LoquaryString(int value) : LoquaryString() {
  // Work in 64 bits so that the most negative int has a magnitude.
  int64_t magnitude = value;
  const bool negative = magnitude < 0;
  if (negative) magnitude = -magnitude;
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
    magnitude /= 10;
  } while (magnitude != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  Swap(ByteRunValue::Make(std::move(digits)));
}

LoquaryString::~LoquaryString() { buffer_->Release(); }

// When both strings already share a buffer nothing changes, so no count is touched.
LoquaryString& LoquaryString::operator=(const LoquaryString& other) {
  if (other.buffer_ != buffer_) {
    other.buffer_->AddRef();
    buffer_->Release();
    buffer_ = other.buffer_;
  }
  return *this;
}

LoquaryString& LoquaryString::operator=(LoquaryString&& other) noexcept {
  // The source ends up holding this string's old buffer, which is released when the source is
  // destroyed or reassigned.
  if (this != &other) std::swap(buffer_, other.buffer_);
  return *this;
}

// The new buffer gets its reference before the old one is released, so swapping in the buffer
// already held cannot drop its count to zero in between.
void LoquaryString::Swap(ByteRunValue* buffer) {
  buffer->AddRef();
  buffer_->Release();
  buffer_ = buffer;
}

// A null pointer or a count of zero or less gives the empty string rather than an error.
void LoquaryString::Assign(const char16_t* units, int count) {
  if (units == nullptr || count <= 0) {
    Clear();
    return;
  }
  Swap(ByteRunValue::Make(units, static_cast<size_t>(count)));
}

void LoquaryString::Assign(const char16_t* text) {
  if (text == nullptr) {
    Clear();
    return;
  }
  Swap(ByteRunValue::Make(std::u16string(text)));
}

// Bytes are converted by ConvertMultibyte with the given options; a null pointer or a length of
// zero or less clears instead.
void LoquaryString::AssignMultibyte(const char* bytes, int length, const int* options) {
  if (bytes == nullptr || length <= 0) {
    Clear();
    return;
  }
  Swap(ByteRunValue::Make(vandrel_private::ConvertMultibyte({bytes, static_cast<size_t>(length)}, options)));
}

void LoquaryString::AssignMultibyte(const char* text, const int* options) {
  AssignMultibyte(text, text ? clampToInt(std::strlen(text)) : 0, options);
}

// The first byte is the length, so at most 255 bytes after it are read.
void LoquaryString::AssignPascal(const unsigned char* text, const int* options) {
  if (text == nullptr) {
    Clear();
    return;
  }
  AssignPascal(text, text[0], options);
}

// The length is taken as given and is not compared with the count byte; the text starts one byte
// in.
void LoquaryString::AssignPascal(const unsigned char* text, int length, const int* options) {
  if (text == nullptr) {
    Clear();
    return;
  }
  AssignMultibyte(reinterpret_cast<const char*>(text + 1), length, options);
}

bool LoquaryString::IsEmpty() const { return buffer_->Length() == 0; }

unsigned LoquaryString::Length() const { return static_cast<unsigned>(buffer_->Length()); }

// CheckShared runs before the raw units pointer is handed out; either out-pointer may be null, and
// the length is returned as well.
unsigned LoquaryString::GetData(const char16_t** units, unsigned* count) const {
  vandrel_private::CheckShared(buffer_);
  if (units) *units = buffer_->Units();
  if (count) *count = Length();
  return Length();
}

unsigned LoquaryString::BufferLength() const { return Length() + 1; }

// Copies as much as fits and adds a NUL whenever capacity is at least 1; fits needs capacity above
// the length to leave room for that NUL. For example, length 5 with capacity 4 copies 3 units and
// the NUL, then throws only when throwIfTooSmall.
void LoquaryString::CopyTo(char16_t* buffer, unsigned capacity, bool throwIfTooSmall) const {
  vandrel_private::CheckShared(buffer_);
  const size_t length = buffer_->Length();
  const bool fits = buffer != nullptr && capacity > length;
  if (buffer != nullptr && capacity > 0) {
    const size_t n = std::min<size_t>(length + 1, capacity) - 1;
    std::memcpy(buffer, buffer_->Units(), n * sizeof(char16_t));
    buffer[n] = u'\0';
  }
  if (!fits && throwIfTooSmall) throw KlErrException(KlErrException::kBufferTooSmall);
}

// Any nonzero code from the size hook becomes the thrown exception's code.
int LoquaryString::MultibyteSize(const int* options) const {
  int bytes = 0;
  const int rc =
      vandrel_private::CallWideToMultibyteSize(buffer_->Units(), clampToInt(buffer_->Length()), &bytes, options);
  if (rc != 0) throw KlErrException(static_cast<uint32_t>(rc));
  return bytes;
}

unsigned LoquaryString::ToMultibyte(char* buffer, unsigned capacity, bool throwIfTooSmall, const int* options) const {
  if (buffer == nullptr) throw KlErrException(KlErrException::kBufferTooSmall);
  if (capacity == 0) {
    // Not even the NUL fits.
    if (throwIfTooSmall) throw KlErrException(KlErrException::kBufferTooSmall);
    return 0;
  }
  // One byte is kept back for the NUL, so the hook gets capacity - 1 bytes of room.
  const int room = clampToInt(capacity - 1);
  int written = 0;
  int rc = vandrel_private::CallWideToMultibyte(buffer_->Units(), clampToInt(buffer_->Length()), buffer, room, &written,
                                                options);
  // A hook that reports success with a count outside 0 to room is taken as a conversion failure,
  // so buffer[written] never lands past the room.
  if (rc == 0 && (written < 0 || written > room)) rc = static_cast<int>(KlErrException::kConversionFailed);
  if (rc != 0) {
    buffer[0] = '\0';
    // Only a too-small buffer may be passed over quietly, returning 0 with an empty string; every
    // other code is thrown.
    if (static_cast<uint32_t>(rc) == KlErrException::kBufferTooSmall && !throwIfTooSmall) return 0;
    throw KlErrException(static_cast<uint32_t>(rc));
  }
  buffer[written] = '\0';
  return static_cast<unsigned>(written);
}

// The converted bytes go after the count byte and their number into buffer[0]; every path that
// returns gives 0.
int LoquaryString::ToPascal(unsigned char* buffer, unsigned capacity, bool throwIfTooSmall, const int* options) const {
  if (buffer == nullptr) throw KlErrException(KlErrException::kBufferTooSmall);
  if (capacity == 0) {
    if (throwIfTooSmall) throw KlErrException(KlErrException::kBufferTooSmall);
    return 0;
  }
  // The count byte holds at most 255.
  const int room = static_cast<int>(std::min<unsigned>(capacity - 1, 255));
  int written = 0;
  int rc = vandrel_private::CallWideToMultibyte(buffer_->Units(), clampToInt(buffer_->Length()),
                                                reinterpret_cast<char*>(buffer + 1), room, &written, options);
  if (rc == 0 && (written < 0 || written > room)) rc = static_cast<int>(KlErrException::kConversionFailed);
  if (rc != 0) {
    buffer[0] = 0;
    if (static_cast<uint32_t>(rc) == KlErrException::kBufferTooSmall && !throwIfTooSmall) return 0;
    throw KlErrException(static_cast<uint32_t>(rc));
  }
  buffer[0] = static_cast<unsigned char>(written);
  return 0;
}

int LoquaryString::Compare(const LoquaryString& other) const {
  // Two strings sharing one buffer compare equal without calling the compare hook.
  if (buffer_ == other.buffer_) return 0;
  return vandrel_private::CallCompare(buffer_->Units(), clampToInt(buffer_->Length()), other.buffer_->Units(),
                                      clampToInt(other.buffer_->Length()));
}

void LoquaryString::Clear() {
  // An already-empty string is left alone, so no counts change.
  if (buffer_ != ByteRunValue::Empty()) Swap(ByteRunValue::Empty());
}

// A placeholder is '^' directly followed by the unit '0' + digit; the scan starts at 1 because the
// caret must come first.
bool LoquaryString::HasPlaceholder(unsigned char digit) const {
  const char16_t key = static_cast<char16_t>(u'0' + digit);
  const std::u16string_view text = viewOf(buffer_);
  for (size_t i = 1; i < text.size(); ++i) {
    if (text[i] == key && text[i - 1] == u'^') return true;
  }
  return false;
}

// Rewrites in one pass, replacing every occurrence: a caret is held back until the next unit shows
// whether it opens the placeholder; otherwise the caret is written out and that unit is handled as
// usual, and a trailing caret is restored at the end. For example, "a^1b^2" with digit 1 and "X"
// gives "aXb^2".
void LoquaryString::ReplacePlaceholder(unsigned char digit, const LoquaryString& replacement) {
  if (!HasPlaceholder(digit)) return;
  const char16_t key = static_cast<char16_t>(u'0' + digit);
  const std::u16string_view text = viewOf(buffer_);
  const std::u16string_view with = viewOf(replacement.buffer_);
  std::u16string out;
  out.reserve(text.size() + with.size());
  bool pending = false;
  for (const char16_t unit : text) {
    if (pending) {
      pending = false;
      if (unit == key) {
        out.append(with);
        continue;
      }
      out.push_back(u'^');
    }
    if (unit == u'^') {
      pending = true;
    } else {
      out.push_back(unit);
    }
  }
  if (pending) out.push_back(u'^');
  Swap(ByteRunValue::Make(std::move(out)));
}

bool LoquaryString::ReplaceParam(const char* name, const LoquaryString& value) { return ReplaceParam(name, value, 1); }

// Finds the occurrence-th element of the form <param name="NAME"/>, with spaces allowed between
// its parts, and replaces the whole element with value. The result is false when occurrence is
// below 1 or there are too few such elements. The name is converted from multibyte without options
// and must match unit for unit.
bool LoquaryString::ReplaceParam(const char* name, const LoquaryString& value, int occurrence) {
  if (occurrence < 1) return false;
  LoquaryString converted;
  converted.AssignMultibyte(name, nullptr);
  const std::u16string_view wanted = viewOf(converted.buffer_);
  const std::u16string_view text = viewOf(buffer_);
  const size_t n = text.size();

  auto skipSpaces = [&](size_t j) {
    while (j < n && text[j] == u' ') ++j;
    return j;
  };
  // A word matches when it is there and at least one more unit follows it.
  auto word = [&](size_t j, std::u16string_view w) {
    return j + w.size() < n &&
           vandrel_private::CallCompare(text.data() + j, int(w.size()), w.data(), int(w.size())) == 0;
  };
  auto unitAt = [&](size_t j, char16_t u) { return j < n && text[j] == u; };

  int found = 0;
  size_t i = 0;
  while (i < n) {
    if (text[i] != u'<') {
      ++i;
      continue;
    }
    const size_t start = i;
    size_t j = skipSpaces(i + 1);
    // Each step either advances j past its part or stops at the unit that
    // breaks the element; the scan then goes on after that unit.
    bool complete = false;
    do {
      if (!word(j, u"param")) break;
      j = skipSpaces(j + 5);
      if (!word(j, u"name")) break;
      j = skipSpaces(j + 4);
      if (!unitAt(j, u'=')) break;
      j = skipSpaces(j + 1);
      if (!unitAt(j, u'"')) break;
      j = skipSpaces(j + 1);
      // min keeps substr from throwing when j has already run past the end.
      if (text.substr(std::min(j, n), wanted.size()) != wanted) break;
      j = skipSpaces(j + wanted.size());
      if (!unitAt(j, u'"')) break;
      j = skipSpaces(j + 1);
      if (!unitAt(j, u'/') || !unitAt(j + 1, u'>')) break;
      j += 1;  // at the ">"
      complete = true;
    } while (false);
    // After a broken element, the scan resumes one unit past the place where matching stopped.
    if (!complete) {
      i = j + 1;
      continue;
    }
    // Earlier complete matches are counted and left as they are; with occurrence 2, the first
    // element stays in the text.
    if (++found == occurrence) {
      std::u16string out(text.substr(0, start));
      out.append(viewOf(value.buffer_));
      // j sits on the closing '>', so the rest of the text starts at j + 1.
      out.append(text.substr(j + 1));
      Swap(ByteRunValue::Make(std::move(out)));
      return true;
    }
    i = j + 1;
  }
  return false;
}

// Only the space unit is trimmed; an all-space string becomes empty, and a string with nothing to
// trim keeps its buffer.
void LoquaryString::TrimSpaces() {
  const std::u16string_view text = viewOf(buffer_);
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] == u' ') ++first;
  while (last > first && text[last - 1] == u' ') --last;
  if (first == 0 && last == text.size()) return;
  if (first == last) {
    Clear();
    return;
  }
  Swap(ByteRunValue::Make(std::u16string(text.substr(first, last - first))));
}

// Drops one trailing ellipsis, either the single unit U+2026 or three dots, testing the single
// unit first.
void LoquaryString::RemoveTrailingEllipsis() {
  const std::u16string_view text = viewOf(buffer_);
  if (!text.empty() && text.back() == u'\u2026') {
    Swap(ByteRunValue::Make(std::u16string(text.substr(0, text.size() - 1))));
  } else if (text.size() >= 3 && text.substr(text.size() - 3) == u"...") {
    Swap(ByteRunValue::Make(std::u16string(text.substr(0, text.size() - 3))));
  }
}

// Turns a final U+2026 into three dots, so "Open…" becomes "Open...".
void LoquaryString::ExpandEllipsis() {
  const std::u16string_view text = viewOf(buffer_);
  if (text.empty() || text.back() != u'\u2026') return;
  std::u16string out(text.substr(0, text.size() - 1));
  out.append(u"...");
  Swap(ByteRunValue::Make(std::move(out)));
}

// Cuts the text at the first space followed by a backspace unit, then, within the kept part, turns
// "&x" into "x" and keeps an '&' that comes before a space. For example, "&Open" gives "Open",
// "a&&b" gives "a&b" and "A & B" stays as it is.
void LoquaryString::StripMnemonic() {
  const std::u16string_view text = viewOf(buffer_);
  size_t cut = text.size();
  bool ampersand = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == u' ' && i + 1 < text.size() && text[i + 1] == u'\b') {
      cut = i;
      break;
    }
    if (text[i] == u'&') ampersand = true;
  }
  // Without an '&' before the cut, or a cut, the buffer is kept unchanged.
  if (!ampersand && cut == text.size()) return;
  std::u16string out;
  out.reserve(cut);
  for (size_t i = 0; i < cut; ++i) {
    if (text[i] != u'&') {
      out.push_back(text[i]);
    } else if (i + 1 < cut && text[i + 1] == u' ') {
      out.push_back(u'&');
    } else if (i + 1 < cut) {
      out.push_back(text[++i]);  // the marked unit, taken as it is ("&&" gives "&")
    }
    // An "&" just before the cut is dropped.
  }
  Swap(ByteRunValue::Make(std::move(out)));
}

void LoquaryString::ColonsToHyphens() {
  const std::u16string_view text = viewOf(buffer_);
  // The buffer is kept when there is no ':'.
  if (text.find(u':') == std::u16string_view::npos) return;
  std::u16string out(text);
  std::replace(out.begin(), out.end(), u':', u'-');
  Swap(ByteRunValue::Make(std::move(out)));
}

// Keeps everything before the last '.', dropping the dot and what follows: "a.b.c" gives "a.b".
// Without a dot, the text is unchanged and the result is false.
bool LoquaryString::CutAtLastDot() {
  const std::u16string_view text = viewOf(buffer_);
  const size_t dot = text.rfind(u'.');
  if (dot == std::u16string_view::npos) return false;
  Swap(ByteRunValue::Make(std::u16string(text.substr(0, dot))));
  return true;
}

// An empty string counts as blank, because all_of over no units is true.
bool LoquaryString::IsBlank() const {
  const std::u16string_view text = viewOf(buffer_);
  return std::all_of(text.begin(), text.end(), IsWhiteSpace);
}

// Reads an optional sign and the digits, skipping units that DigitValue rejects; the value is set
// even when the result is false. The sign is applied before clamping, so "-2147483648" fits, while
// "2147483648" gives INT_MAX and false.
bool LoquaryString::ToInteger(int* value) const {
  if (value) *value = 0;
  const std::u16string_view text = viewOf(buffer_);
  if (text.empty()) return false;
  size_t i = 0;
  bool negative = false;
  if (text[0] == u'-' || text[0] == u'+') {
    negative = text[0] == u'-';
    i = 1;
  }
  // The magnitude saturates just past what an int can hold.
  constexpr int64_t kLimit = int64_t{INT_MAX} + 2;
  int64_t magnitude = 0;
  bool allDigits = true;
  for (; i < text.size(); ++i) {
    const signed char digit = DigitValue(text[i]);
    if (digit < 0) {
      allDigits = false;
      continue;
    }
    // The cap stops the product from overflowing; for example, "12a3" reads 123 with allDigits
    // false.
    magnitude = std::min(kLimit, magnitude * 10 + digit);
  }
  int64_t result = negative ? -magnitude : magnitude;
  bool fits = true;
  if (result > INT_MAX) {
    result = INT_MAX;
    fits = false;
  } else if (result < INT_MIN) {
    result = INT_MIN;
    fits = false;
  }
  if (value) *value = static_cast<int>(result);
  return allDigits && fits;
}

}  // namespace vandrel
