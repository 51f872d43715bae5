// Whole-string conversion between UTF-8 and UTF-16 for the launcher's texts,
// registry names and paths. Ill-formed input throws std::runtime_error with a
// text beginning "unicode: "; no partial result escapes.
#pragma once

#include <string>

std::u16string ToUtf16(const std::string& utf8);
std::string ToUtf8(const std::u16string& utf16);
