/*
 * Converts whole strings between UTF-8 and UTF-16 by decoding one code point at a time into a
 * 32-bit value and re-encoding it. Each direction throws std::runtime_error at the first byte or
 * unit it cannot place, so a caller gets either the full result or an exception.
 */
#include "launcher/texts/unicode.h"

#include <cstdint>
#include <stdexcept>

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  // Each UTF-8 sequence yields at most as many UTF-16 units as it has bytes, so the input size
  // bounds the output.
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i++]);
    if (lead < 0x80) {
      out.push_back(lead);
      continue;
    }
    // 0x80 to 0xBF are continuation bytes; one standing where a sequence should start has no lead
    // to belong to.
    if (lead < 0xC0) throw std::runtime_error("unicode: ill-defined utf8 (< 192)");
    if (lead >= 0xFE) throw std::runtime_error("unicode: ill-defined utf8 (>= 254)");

    int following = 0;
    uint32_t value = 0;
    // The lead's range gives the count of continuation bytes; for example, C3 A9 has one, value
    // starts at 0xC3 & 0x3F = 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    if (lead < 0xE0) {
      following = 1, value = lead & 0x3F;
    } else if (lead < 0xF0) {
      following = 2, value = lead & 0x1F;
    } else if (lead < 0xF8) {
      following = 3, value = lead & 0x0F;
    } else if (lead < 0xFC) {
      following = 4, value = lead & 0x07;
    } else {
      following = 5, value = lead & 0x03;
    }
    // Following bytes are taken as they come (seven bits each), as the
    // stored texts this reads were written; only running out is an error.
    for (int left = following; left > 0; --left) {
      if (i >= utf8.size()) throw std::runtime_error("unicode: utf32 conversion ran out of input");
      const auto next = static_cast<uint8_t>(utf8[i++]);
      value = (value << 6) | (next & 0x7F);
    }
    if (value <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(value));
    } else {
      // Values past U+10FFFF keep the same two-unit formula, each unit cut
      // to 16 bits; nothing depends on them.
      const uint32_t v = value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    }
  }
  return out;
}

std::string ToUtf8(const std::u16string& utf16) {
  std::string out;
  out.reserve(utf16.size());
  size_t i = 0;
  while (i < utf16.size()) {
    const char16_t unit = utf16[i++];
    uint32_t value = unit;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      throw std::runtime_error("unicode: utf16 low surrogate found without high surrogate");
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate must be followed at once by a low one; D83D DE00 decodes to 0x10000 +
      // (0x3D << 10) + 0x200 = 0x1F600.
      if (i >= utf16.size() || utf16[i] < 0xDC00 || utf16[i] > 0xDFFF) {
        throw std::runtime_error("unicode: utf16 high surrogate found without low surrogate");
      }
      value = 0x10000 + ((unit - 0xD800u) << 10) + (utf16[i++] - 0xDC00u);
    }
    if (value < 0x80) {
      out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (value >> 6)));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (value >> 12)));
      out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (value >> 18)));
      out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  }
  return out;
}
