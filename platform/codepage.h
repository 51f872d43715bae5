// Code-page conversion between 8-bit text and UTF-16 units.
//
// Two code pages exist here: UTF-8 and the "ANSI" code page, which is
// Windows-1252 on every machine. The calls follow the system's conversion
// rules: a size query answers how many output elements a conversion needs,
// a conversion never writes past the capacity it is given and reports a
// too-small buffer apart from every other failure, and ill-formed input is
// replaced (U+FFFD, or "?" in the ANSI code page) unless the caller asks for
// strict conversion.
#pragma once

#include <string>
#include <string_view>

namespace platform::codepage {

// Code page numbers as the system names them.
inline constexpr unsigned kUtf8 = 65001;
inline constexpr unsigned kAnsi = 1252;

enum class Status {
  ok,
  insufficientBuffer,  // the output does not fit the capacity given
  noTranslation,       // strict conversion met ill-formed or unmappable input
  invalidParameter,    // unknown code page, negative capacity, no buffer
};

// Conversion flags.
inline constexpr unsigned kReplaceInvalid = 0;  // ill-formed input becomes a replacement
inline constexpr unsigned kFailOnInvalid = 1;   // ill-formed input fails with noTranslation

struct Result {
  int count = 0;  // elements needed (size query) or written (conversion); 0 on failure
  Status status = Status::ok;

  bool ok() const { return status == Status::ok; }
};

// Units needed for the UTF-16 form of `bytes`.
Result multiByteToWideSize(unsigned codePage, std::string_view bytes, unsigned flags = kReplaceInvalid);

// Converts `bytes` into `units`, at most `capacity` of them. An empty input
// converts to nothing and succeeds; otherwise `units` must not be null.
Result multiByteToWide(unsigned codePage, std::string_view bytes, char16_t* units, int capacity,
                       unsigned flags = kReplaceInvalid);

// Bytes needed for the code-page form of `units` (no terminating NUL).
Result wideToMultiByteSize(unsigned codePage, std::u16string_view units, unsigned flags = kReplaceInvalid);

// Converts `units` into `bytes`, at most `capacity` of them, without a NUL.
Result wideToMultiByte(unsigned codePage, std::u16string_view units, char* bytes, int capacity,
                       unsigned flags = kReplaceInvalid);

// Whole-string forms of the two conversions. With kReplaceInvalid they
// always succeed; with kFailOnInvalid they return false on ill-formed or
// unmappable input and leave `out` empty.
bool toUtf16(unsigned codePage, std::string_view bytes, std::u16string& out, unsigned flags = kReplaceInvalid);
bool fromUtf16(unsigned codePage, std::u16string_view units, std::string& out, unsigned flags = kReplaceInvalid);

}  // namespace platform::codepage
