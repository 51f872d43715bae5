// Text conversions of the zip reader: entry names from the archive's 8-bit
// forms to UTF-16, and UTF-16 paths to the file system's UTF-8.
#pragma once

#include <string>

namespace zipreader {

// The "ANSI" code page, Windows-1252.
std::u16string ansiToUtf16(const std::string& text);
// Malformed sequences become U+FFFD.
std::u16string utf8ToUtf16(const std::string& text);
// False on a lone surrogate.
bool utf16ToUtf8(const std::u16string& text, std::string& out);

}  // namespace zipreader
