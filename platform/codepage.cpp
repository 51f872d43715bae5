/*
 * Converts between UTF-16 and two byte code pages, UTF-8 and Windows-1252, as a size query
 * followed by a fill. Each conversion writes through a Sink that only counts when it has no buffer
 * and otherwise stops at its capacity, so the same routine yields both the needed size and the
 * text. Results pair a count with a Status, and counts above INT_MAX are refused. toUtf16 and
 * fromUtf16 run the size call, allocate, then convert, clearing the output on failure. With
 * kFailOnInvalid, ill-formed or unmappable input fails with noTranslation instead of becoming
 * U+FFFD or '?'.
 */
#include "platform/codepage.h"

#include <climits>
#include <cstddef>
#include <cstdint>

namespace platform::codepage {
namespace {

constexpr char16_t kReplacementUnit = 0xFFFD;
constexpr char kReplacementByte = '?';

// Windows-1252 bytes 0x80-0x9F. The five bytes the code page leaves
// undefined map to the control characters of the same value, as the system's
// conversion does, so every byte round-trips.
constexpr char16_t kAnsiHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  //
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Collects output elements, either counting them (no buffer) or writing them
// within the capacity.
template <typename T>
class Sink {
 public:
  Sink(T* out, size_t capacity) : out_(out), capacity_(capacity) {}

  // With a buffer, a full sink refuses the value and keeps its count; without one, every value is
  // counted.
  bool put(T value) {
    if (out_ != nullptr) {
      if (count_ >= capacity_) return false;
      out_[count_] = value;
    }
    ++count_;
    return true;
  }
  size_t count() const { return count_; }

 private:
  T* out_;
  size_t capacity_;
  size_t count_ = 0;
};

Result failure(Status status) { return Result{0, status}; }

// E.g. a count of 3,000,000,000 fails with invalidParameter instead of wrapping in the int.
Result finish(size_t count) {
  if (count > static_cast<size_t>(INT_MAX)) return failure(Status::invalidParameter);
  return Result{static_cast<int>(count), Status::ok};
}

bool knownCodePage(unsigned codePage) { return codePage == kUtf8 || codePage == kAnsi; }

// U+1F600 becomes D83D DE00. If only the first unit fits, it stays written and the call fails.
bool putCodePoint(Sink<char16_t>& sink, uint32_t cp) {
  if (cp < 0x10000) return sink.put(static_cast<char16_t>(cp));
  cp -= 0x10000;
  return sink.put(static_cast<char16_t>(0xD800 + (cp >> 10))) && sink.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

// Decodes UTF-8. Each maximal ill-formed subsequence becomes one U+FFFD.
Status decodeUtf8(std::string_view in, Sink<char16_t>& sink, bool strict) {
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const auto lead = static_cast<uint8_t>(in[i]);
    if (lead < 0x80) {
      if (!sink.put(lead)) return Status::insufficientBuffer;
      ++i;
      continue;
    }
    // Leads 0x80-0xC1 and 0xF5-0xFF keep trail at 0, so they are ill-formed at once and replaced
    // one byte at a time.
    int trail = 0;
    uint32_t cp = 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
      cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      cp = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no encoded surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      cp = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    }
    size_t j = i + 1;
    bool wellFormed = trail > 0;
    for (int k = 0; k < trail; ++k) {
      if (j >= n) {
        wellFormed = false;
        break;
      }
      const auto c = static_cast<uint8_t>(in[j]);
      if (c < low || c > high) {
        wellFormed = false;
        break;
      }
      // Only the first continuation byte has the narrowed range.
      low = 0x80;
      high = 0xBF;
      cp = (cp << 6) | (c & 0x3F);
      ++j;
    }
    if (!wellFormed) {
      if (strict) return Status::noTranslation;
      if (!sink.put(kReplacementUnit)) return Status::insufficientBuffer;
      // Resuming at j skips just the bytes accepted, so F0 9F 41 yields one U+FFFD then 'A', and
      // ED A0 80 yields three.
      i = j;
      continue;
    }
    if (!putCodePoint(sink, cp)) return Status::insufficientBuffer;
    i = j;
  }
  return Status::ok;
}

Status decodeAnsi(std::string_view in, Sink<char16_t>& sink) {
  for (char c : in) {
    const auto b = static_cast<uint8_t>(c);
    // Every byte maps to one unit, so this fails only on a full buffer and kFailOnInvalid does not
    // apply.
    const char16_t unit = (b >= 0x80 && b <= 0x9F) ? kAnsiHigh[b - 0x80] : char16_t{b};
    if (!sink.put(unit)) return Status::insufficientBuffer;
  }
  return Status::ok;
}

// The code point of the unit at `i` and how many units it takes; a lone
// surrogate is reported as valid == false.
struct CodePoint {
  uint32_t value;
  size_t units;
  bool valid;
};

// i must be in range. A high surrogate without a following low one, or a low one on its own, is
// one invalid unit.
CodePoint nextCodePoint(std::u16string_view in, size_t i) {
  const char16_t u = in[i];
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      const uint32_t cp = 0x10000 + ((uint32_t{u} - 0xD800) << 10) + (uint32_t{in[i + 1]} - 0xDC00);
      return {cp, 2, true};
    }
    return {u, 1, false};
  }
  if (u >= 0xDC00 && u <= 0xDFFF) return {u, 1, false};
  return {u, 1, true};
}

// E.g. U+00E9 becomes C3 A9.
Status encodeUtf8(std::u16string_view in, Sink<char>& sink, bool strict) {
  size_t i = 0;
  while (i < in.size()) {
    CodePoint cp = nextCodePoint(in, i);
    i += cp.units;
    if (!cp.valid) {
      if (strict) return Status::noTranslation;
      // A lone surrogate is then written as EF BF BD.
      cp.value = kReplacementUnit;
    }
    const uint32_t v = cp.value;
    bool fits;
    if (v < 0x80) {
      fits = sink.put(static_cast<char>(v));
    } else if (v < 0x800) {
      fits = sink.put(static_cast<char>(0xC0 | (v >> 6))) && sink.put(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      fits = sink.put(static_cast<char>(0xE0 | (v >> 12))) && sink.put(static_cast<char>(0x80 | ((v >> 6) & 0x3F))) &&
             sink.put(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      fits = sink.put(static_cast<char>(0xF0 | (v >> 18))) && sink.put(static_cast<char>(0x80 | ((v >> 12) & 0x3F))) &&
             sink.put(static_cast<char>(0x80 | ((v >> 6) & 0x3F))) && sink.put(static_cast<char>(0x80 | (v & 0x3F)));
    }
    if (!fits) return Status::insufficientBuffer;
  }
  return Status::ok;
}

// The Windows-1252 byte of a code point, or -1 when the code page has none.
int ansiByte(uint32_t cp) {
  // U+0081 gives 0x81 through its table entry, while U+0080 has no byte and gives -1.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int k = 0; k < 32; ++k) {
    if (kAnsiHigh[k] == cp) return 0x80 + k;
  }
  return -1;
}

Status encodeAnsi(std::u16string_view in, Sink<char>& sink, bool strict) {
  size_t i = 0;
  while (i < in.size()) {
    const CodePoint cp = nextCodePoint(in, i);
    i += cp.units;
    int b = cp.valid ? ansiByte(cp.value) : -1;
    if (b < 0) {
      if (strict) return Status::noTranslation;
      // Unless strict, unmappable characters and lone surrogates become '?'.
      b = kReplacementByte;
    }
    if (!sink.put(static_cast<char>(b))) return Status::insufficientBuffer;
  }
  return Status::ok;
}

// kFailOnInvalid affects only UTF-8 in this direction.
Result toWide(unsigned codePage, std::string_view bytes, char16_t* units, size_t capacity, unsigned flags) {
  if (!knownCodePage(codePage)) return failure(Status::invalidParameter);
  Sink<char16_t> sink(units, capacity);
  const Status status =
      codePage == kUtf8 ? decodeUtf8(bytes, sink, (flags & kFailOnInvalid) != 0) : decodeAnsi(bytes, sink);
  if (status != Status::ok) return failure(status);
  return finish(sink.count());
}

Result toMulti(unsigned codePage, std::u16string_view units, char* bytes, size_t capacity, unsigned flags) {
  if (!knownCodePage(codePage)) return failure(Status::invalidParameter);
  Sink<char> sink(bytes, capacity);
  const bool strict = (flags & kFailOnInvalid) != 0;
  const Status status = codePage == kUtf8 ? encodeUtf8(units, sink, strict) : encodeAnsi(units, sink, strict);
  if (status != Status::ok) return failure(status);
  return finish(sink.count());
}

}  // namespace

Result multiByteToWideSize(unsigned codePage, std::string_view bytes, unsigned flags) {
  return toWide(codePage, bytes, nullptr, 0, flags);
}

Result multiByteToWide(unsigned codePage, std::string_view bytes, char16_t* units, int capacity, unsigned flags) {
  if (capacity < 0) return failure(Status::invalidParameter);
  // Empty input returns a default Result before the buffer is checked, so a null buffer passes
  // here; negative capacities never do.
  if (bytes.empty()) return knownCodePage(codePage) ? Result{} : failure(Status::invalidParameter);
  // Sizes come from multiByteToWideSize, which passes no buffer.
  if (units == nullptr) return failure(Status::invalidParameter);
  return toWide(codePage, bytes, units, static_cast<size_t>(capacity), flags);
}

Result wideToMultiByteSize(unsigned codePage, std::u16string_view units, unsigned flags) {
  return toMulti(codePage, units, nullptr, 0, flags);
}

Result wideToMultiByte(unsigned codePage, std::u16string_view units, char* bytes, int capacity, unsigned flags) {
  if (capacity < 0) return failure(Status::invalidParameter);
  if (units.empty()) return knownCodePage(codePage) ? Result{} : failure(Status::invalidParameter);
  if (bytes == nullptr) return failure(Status::invalidParameter);
  return toMulti(codePage, units, bytes, static_cast<size_t>(capacity), flags);
}

bool toUtf16(unsigned codePage, std::string_view bytes, std::u16string& out, unsigned flags) {
  out.clear();
  const Result size = multiByteToWideSize(codePage, bytes, flags);
  if (!size.ok()) return false;
  // size.count fits the int capacity because finish refuses counts above INT_MAX, and the fill
  // runs the same routine on the same input.
  out.resize(size.count);
  const Result done = multiByteToWide(codePage, bytes, out.data(), size.count, flags);
  if (!done.ok()) {
    out.clear();
    return false;
  }
  out.resize(done.count);
  return true;
}

bool fromUtf16(unsigned codePage, std::u16string_view units, std::string& out, unsigned flags) {
  out.clear();
  const Result size = wideToMultiByteSize(codePage, units, flags);
  if (!size.ok()) return false;
  // Same two-pass pattern as toUtf16. With kFailOnInvalid, a single unmappable character fails the
  // whole conversion and leaves out empty.
  out.resize(size.count);
  const Result done = wideToMultiByte(codePage, units, out.data(), size.count, flags);
  if (!done.ok()) {
    out.clear();
    return false;
  }
  out.resize(done.count);
  return true;
}

}  // namespace platform::codepage
