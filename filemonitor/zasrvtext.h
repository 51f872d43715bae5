// Text conversions the file-monitor client needs at its edges: UTF-16 to the
// "ANSI" code page (Windows-1252) for exception texts, and UTF-16 to UTF-8.
#pragma once

#include <string>

namespace ZAsrv {

// Characters outside the code page become "?".
std::string toAnsi(const std::u16string& text);

// Lone surrogates become U+FFFD.
std::string toUtf8(const std::u16string& text);

}  // namespace ZAsrv
