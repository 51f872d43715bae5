/*
 * Converts archive entry names to and from UTF-16: Windows-1252 and UTF-8 bytes into UTF-16, and
 * UTF-16 back into UTF-8.
 */
#include "launcher/zip/ziptext.h"

namespace zipreader {
namespace {

// Windows-1252 bytes 0x80-0x9F; the five unassigned ones map to themselves.
constexpr char16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

void appendCodePoint(std::u16string& out, char32_t c) {
  // Code points above U+FFFF become a surrogate pair, e.g. U+1F600 gives D83D DE00.
  if (c >= 0x10000) {
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    out += char16_t(c);
  }
}

}  // namespace

std::u16string ansiToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  // Only bytes 0x80-0x9F need the table: 0xE9 stays U+00E9, while 0x80 becomes U+20AC.
  for (unsigned char c : text) out += (c >= 0x80 && c < 0xA0) ? kHighControls[c - 0x80] : char16_t(c);
  return out;
}

std::u16string utf8ToUtf16(const std::string& text) {
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = text[i];
    int extra;
    char32_t c;
    char32_t minimum;
    if (lead < 0x80) {
      out += char16_t(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, c = lead & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte, C0, C1 or F5-FF as a lead becomes one U+FFFD each.
      out += char16_t(0xFFFD);
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k <= size_t(extra) && i + k < text.size(); ++k) {
      const unsigned char next = text[i + k];
      if ((next & 0xC0) != 0x80) break;
      c = (c << 6) | (next & 0x3F);
    }
    // An incomplete sequence becomes one U+FFFD and skips only the bytes read, so E2 82 41 gives
    // U+FFFD then 'A'. Overlong forms, surrogates and values above U+10FFFF are refused here as
    // well.
    if (k <= size_t(extra) || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += char16_t(0xFFFD);
      i += k;
      continue;
    }
    appendCodePoint(out, c);
    i += k;
  }
  return out;
}

// Returns false at the first unpaired surrogate, leaving out holding what was converted so far.
// Otherwise each code point becomes one to four bytes.
bool utf16ToUtf8(const std::u16string& text, std::string& out) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // E.g. D83D DE00 combines to U+1F600, which is written as F0 9F 98 80.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return true;
}

}  // namespace zipreader
