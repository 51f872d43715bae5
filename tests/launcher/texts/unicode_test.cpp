/*
 * Pins the launcher's UTF-8 and UTF-16 converters. ToUtf16 is lenient: it does not check
 * continuation bytes, accepts overlong forms, encoded surrogates and five-byte leads, and cuts
 * code points above U+10FFFF to 16-bit units; it throws only on a byte from 0x80 to 0xBF or from
 * 0xFE up where a sequence should start, or on a sequence cut short. ToUtf8 throws on any unpaired
 * surrogate. Errors are compared as exact texts.
 */
#include "launcher/texts/unicode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a string from ints so bytes such as 0xC3 can be listed without narrowing errors.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

template <typename Call>
std::string errorOf(Call call) {
  try {
    call();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "(no error)";
}

}  // namespace

TEST(ToUtf16, DecodesEverySequenceLength) {
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;
  };
  // Worked cases: 0xC3 0x41 gives (0x03 << 6) | 0x01 = 0xC1; the five-byte form adds the low six
  // bits of 0x81 twice, (1 << 6) | 1 = 0x41 'A'; F4 90 80 80 is 0x110000, and its surrogate math
  // gives 0xDC00 twice.
  const std::vector<Case> cases = {
      {"empty", "", u""},
      {"ascii", "abc", u"abc"},
      {"embedded nul", bytes({'a', 0, 'b'}), std::u16string(u"a\0b", 3)},
      {"two bytes", bytes({0xC3, 0xA9}), u"\u00E9"},
      {"three bytes", bytes({0xE2, 0x82, 0xAC}), u"\u20AC"},
      {"four bytes, surrogate pair", bytes({0xF0, 0x9F, 0x98, 0x80}), u"\U0001F600"},
      {"overlong nul keeps its length", bytes({0xC0, 0x80}), std::u16string(1, u'\0')},
      {"continuation byte not checked", bytes({0xC3, 0x41}), u"\u00C1"},
      {"encoded surrogate passes", bytes({0xED, 0xA0, 0x80}), std::u16string(1, char16_t(0xD800))},
      {"past U+10FFFF, units cut to 16 bits", bytes({0xF4, 0x90, 0x80, 0x80}),
       std::u16string{char16_t(0xDC00), char16_t(0xDC00)}},
      {"five-byte form", bytes({0xF8, 0x80, 0x80, 0x81, 0x81}), u"A"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf16(c.in), c.out) << c.what;
}

TEST(ToUtf16, IllFormedInputThrowsTheFixedTexts) {
  struct Case {
    std::string in;
    const char* error;
  };
  const std::vector<Case> cases = {
      {bytes({0x80}), "unicode: ill-defined utf8 (< 192)"},
      {bytes({'a', 0xBF}), "unicode: ill-defined utf8 (< 192)"},
      {bytes({0xFE}), "unicode: ill-defined utf8 (>= 254)"},
      {bytes({0xFF, 'a'}), "unicode: ill-defined utf8 (>= 254)"},
      {bytes({0xE2, 0x82}), "unicode: utf32 conversion ran out of input"},
      {bytes({'x', 0xF0, 0x9F, 0x98}), "unicode: utf32 conversion ran out of input"},
      {bytes({0xC3}), "unicode: utf32 conversion ran out of input"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf([&] { ToUtf16(c.in); }), c.error);
}

TEST(ToUtf8, EncodesAndRejectsUnpairedSurrogates) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {u"", ""},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"A", "A"},
      {u"\u00E9", bytes({0xC3, 0xA9})},
      {u"\u07FF", bytes({0xDF, 0xBF})},
      {u"\u0800", bytes({0xE0, 0xA0, 0x80})},
      {u"\uFFFF", bytes({0xEF, 0xBF, 0xBF})},
      {u"\U0001F600", bytes({0xF0, 0x9F, 0x98, 0x80})},
      {u"\U0010FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF})},
  };
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(c.in), c.out);

  const std::string low = "unicode: utf16 low surrogate found without high surrogate";
  const std::string high = "unicode: utf16 high surrogate found without low surrogate";
  EXPECT_EQ(errorOf([] { ToUtf8(std::u16string(1, char16_t(0xDC00))); }), low);
  EXPECT_EQ(errorOf([] { ToUtf8(std::u16string{u'a', char16_t(0xDFFF)}); }), low);
  EXPECT_EQ(errorOf([] { ToUtf8(std::u16string(1, char16_t(0xD800))); }), high);
  EXPECT_EQ(errorOf([] { ToUtf8(std::u16string{char16_t(0xD800), u'A'}); }), high);
  // The first high surrogate is followed by another high one, so it fails even though the second
  // one pairs with 0xDC00.
  EXPECT_EQ(errorOf([] { ToUtf8(std::u16string{char16_t(0xDBFF), char16_t(0xDBFF), char16_t(0xDC00)}); }), high);
}

TEST(Utf8AndUtf16, RoundTrip) {
  // 0xD7FF and 0xE000 sit just outside the surrogate range and must survive unchanged.
  for (const std::u16string& text : {std::u16string(u"Größe – \U0001F600 日本"), std::u16string(u"\uD7FF\uE000")}) {
    EXPECT_EQ(ToUtf16(ToUtf8(text)), text);
  }
}
