/*
 * Tests conversion between UTF-16 units and bytes in UTF-8 or the ANSI code page. toWide and
 * toMulti use two calls: they ask for the size, allocate that many elements, convert, and check
 * that the written count equals the size. The tests cover replacing ill-formed input with U+FFFD,
 * refusing it under kFailOnInvalid, reporting a too-small buffer without writing past it,
 * rejecting bad parameters, and the whole-string forms toUtf16 and fromUtf16.
 */
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cp = platform::codepage;

namespace {

// One row serves both directions: the decode test reads bytes to units, and the encode test reads
// units to bytes.
struct WideCase {
  const char* name;
  unsigned codePage;
  std::string bytes;
  std::u16string units;
};

std::u16string toWide(unsigned codePage, const std::string& bytes, unsigned flags = cp::kReplaceInvalid) {
  const cp::Result size = cp::multiByteToWideSize(codePage, bytes, flags);
  EXPECT_TRUE(size.ok());
  // The output starts at the reported size, so the check on the written count also shows that the
  // size query was exact.
  std::u16string out(static_cast<size_t>(size.count), u'\0');
  const cp::Result done = cp::multiByteToWide(codePage, bytes, out.data(), size.count, flags);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(done.count, size.count);
  return out;
}

std::string toMulti(unsigned codePage, const std::u16string& units) {
  const cp::Result size = cp::wideToMultiByteSize(codePage, units);
  EXPECT_TRUE(size.ok());
  std::string out(static_cast<size_t>(size.count), '\0');
  const cp::Result done = cp::wideToMultiByte(codePage, units, out.data(), size.count);
  EXPECT_TRUE(done.ok());
  EXPECT_EQ(done.count, size.count);
  return out;
}

}  // namespace

// "bad trail keeps next byte" shows that 0x41 is not swallowed by the broken sequence. ANSI bytes
// with no character of their own map to the control unit of the same value, and the embedded NUL
// counts as text, not as a terminator.
TEST(CodePage, DecodesBytesToUnits) {
  const std::vector<WideCase> cases = {
      {"ascii", cp::kUtf8, "OK", u"OK"},
      {"two-byte", cp::kUtf8, "\xC3\xA9", u"\u00E9"},
      {"three-byte", cp::kUtf8, "\xE2\x82\xAC", u"\u20AC"},
      {"surrogate pair", cp::kUtf8, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"cut short", cp::kUtf8, "a\xE2\x82", u"a\uFFFD"},
      {"lone trail byte", cp::kUtf8, "\x80z", u"\uFFFDz"},
      {"overlong", cp::kUtf8, "\xC0\x80", u"\uFFFD\uFFFD"},
      {"encoded surrogate", cp::kUtf8, "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", cp::kUtf8, "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"bad trail keeps next byte", cp::kUtf8, "\xC3\x41", u"\uFFFD\u0041"},
      {"embedded NUL", cp::kUtf8, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"ansi euro", cp::kAnsi, "\x80", u"\u20AC"},
      {"ansi last of high range", cp::kAnsi, "\x9F", u"\u0178"},
      {"ansi undefined byte keeps its value", cp::kAnsi, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {"ansi latin-1 range", cp::kAnsi, "\xE9\xFF\xA0", u"\u00E9\u00FF\u00A0"},
      {"ansi takes utf-8 bytes one by one", cp::kAnsi, "\xC3\xA9", u"\u00C3\u00A9"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(toWide(c.codePage, c.bytes), c.units) << c.name;
  }
}

// The one rule for ill-formed UTF-8 that every decoder of ours follows: each
// maximal ill-formed subsequence (the longest prefix of a well-formed
// sequence, else a single byte) becomes one U+FFFD, and decoding goes on with
// the next byte. Strict conversion refuses every row.
TEST(CodePage, IllFormedUtf8FollowsOneRule) {
  const std::u16string r(1, u'\uFFFD');
  // For example, F0 9F 98 followed by 'x' is a prefix of a well-formed sequence, so it gives one
  // U+FFFD and then 'x'; F0 9F 98 F0 9F 98 80 gives one U+FFFD and then the whole four-byte
  // character.
  const struct {
    const char* name;
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"encoded high surrogate", "\xED\xA0\x80", r + r + r},
      {"encoded low surrogate", "\xED\xBF\xBF", r + r + r},
      {"overlong two-byte lead C1", "\xC1\xBF", r + r},
      {"overlong three-byte", "\xE0\x80\x80", r + r + r},
      {"overlong three-byte just below U+0800", "\xE0\x9F\xBF", r + r + r},
      {"overlong four-byte", "\xF0\x80\x80\x80", r + r + r + r},
      {"overlong four-byte just below U+10000", "\xF0\x8F\xBF\xBF", r + r + r + r},
      {"lead F5 is above U+10FFFF", "\xF5\x80\x80\x80", r + r + r + r},
      {"bytes FE and FF", "\xFE\xFF", r + r},
      {"truncated four-byte before text", "\xF0\x9F\x98x", r + u"x"},
      {"truncated four-byte at the end", "a\xF0\x9F", u"a" + r},
      {"truncated two-byte at the end", "\xC3", r},
      {"truncated sequence before a whole one", "\xF0\x9F\x98\xF0\x9F\x98\x80", r + u"\U0001F600"},
      {"lead before a lead", "\xC3\xC3\xA9", r + u"\u00E9"},
      {"lone continuation bytes", "\x80\xBF\x80", r + r + r},
      {"continuation after a whole sequence", "\xC3\xA9\xA9", u"\u00E9" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toWide(cp::kUtf8, c.bytes), c.units) << c.name;
    // Strict conversion refuses the input as early as the size query.
    EXPECT_EQ(cp::multiByteToWideSize(cp::kUtf8, c.bytes, cp::kFailOnInvalid).status, cp::Status::noTranslation)
        << c.name;
  }

  // The boundaries just inside the rule stay whole.
  EXPECT_EQ(toWide(cp::kUtf8, "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF\xC2\x80"), u"\uD7FF\uE000\U0010FFFF\u0080");
}

// GCC 12 reports a false overlap (-Wrestrict) inside the inlined
// std::basic_string insert that u"text" + std::u16string makes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
// Unpaired surrogates the other way: each lone unit becomes one U+FFFD (and
// strict conversion refuses it); a whole pair after a lone unit is kept.
TEST(CodePage, UnpairedSurrogatesFollowOneRule) {
  // The three UTF-8 bytes of U+FFFD, which each lone surrogate becomes.
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::u16string units;
    std::string bytes;
  } cases[] = {
      {"high before text", std::u16string(1, char16_t(0xD800)) + u"a", r + "a"},
      {"low then high", std::u16string{char16_t(0xDC00), char16_t(0xD800)}, r + r},
      {"high before a pair", std::u16string{char16_t(0xD800), char16_t(0xD800), char16_t(0xDC00)},
       r + "\xF0\x90\x80\x80"},
      {"low between text", u"a" + std::u16string(1, char16_t(0xDFFF)) + u"b", "a" + r + "b"},
      {"high at the end", u"ab" + std::u16string(1, char16_t(0xDBFF)), "ab" + r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(toMulti(cp::kUtf8, c.units), c.bytes) << c.name;
    EXPECT_EQ(cp::wideToMultiByteSize(cp::kUtf8, c.units, cp::kFailOnInvalid).status, cp::Status::noTranslation)
        << c.name;
  }
  // The highest surrogate pair encodes to four bytes.
  EXPECT_EQ(toMulti(cp::kUtf8, std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}), "\xF4\x8F\xBF\xBF");
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// ANSI writes '?' for an unmappable character, and a surrogate pair counts as one character, so
// one '?'. U+0080 has no byte because 0x80 already stands for the euro sign.
TEST(CodePage, EncodesUnitsToBytes) {
  const std::vector<WideCase> cases = {
      {"ascii", cp::kUtf8, "OK", u"OK"},
      {"two-byte", cp::kUtf8, "\xC3\xA9", u"\u00E9"},
      {"pair", cp::kUtf8, "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"lone low surrogate", cp::kUtf8, "\xEF\xBF\xBD", u"\xDC00"},
      {"lone high surrogate at end", cp::kUtf8, "a\xEF\xBF\xBD", u"a\xD800"},
      {"ansi euro", cp::kAnsi, "\x80", u"\u20AC"},
      {"ansi latin-1", cp::kAnsi, "\xE9", u"\u00E9"},
      {"ansi unmappable", cp::kAnsi, "?", u"\u0100"},
      {"ansi pair is one character", cp::kAnsi, "?", u"\xD83D\xDE00"},
      {"ansi undefined control round-trips", cp::kAnsi, "\x81", u"\u0081"},
      {"ansi control without a byte", cp::kAnsi, "?", u"\u0080"},
  };
  for (const WideCase& c : cases) {
    EXPECT_EQ(toMulti(c.codePage, c.units), c.bytes) << c.name;
  }
}

// Every byte survives the round trip because bytes with no character map to control units of the
// same value and back.
TEST(CodePage, AnsiRoundTripsEveryByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(toMulti(cp::kAnsi, toWide(cp::kAnsi, all)), all);
}

// A truncated sequence, a lone trail byte, a lone surrogate and an unmappable ANSI character are
// each refused under kFailOnInvalid, while well-formed text still converts.
TEST(CodePage, StrictConversionRefusesIllFormedInput) {
  char16_t units[8];
  char bytes[8];
  EXPECT_EQ(cp::multiByteToWideSize(cp::kUtf8, "\xC3", cp::kFailOnInvalid).status, cp::Status::noTranslation);
  EXPECT_EQ(cp::multiByteToWide(cp::kUtf8, "a\x80", units, 8, cp::kFailOnInvalid).status, cp::Status::noTranslation);
  EXPECT_EQ(cp::wideToMultiByte(cp::kUtf8, u"\xD800", bytes, 8, cp::kFailOnInvalid).status, cp::Status::noTranslation);
  EXPECT_EQ(cp::wideToMultiByte(cp::kAnsi, u"\u0100", bytes, 8, cp::kFailOnInvalid).status, cp::Status::noTranslation);
  EXPECT_TRUE(cp::multiByteToWide(cp::kUtf8, "\xC3\xA9", units, 8, cp::kFailOnInvalid).ok());
}

// In each case the status is insufficientBuffer and the count is 0. "abc" needs 3 units and the
// four-byte character needs 2, so both are too large for capacities of 2 and 1.
TEST(CodePage, TooSmallBufferIsReportedAndNeverOverrun) {
  // Each case converts into `capacity` elements of a buffer whose next
  // element is a guard that must stay untouched.
  struct ToWide {
    const char* bytes;
    int capacity;
  };
  for (const ToWide& c : {ToWide{"abc", 2}, ToWide{"\xF0\x9F\x98\x80", 1}, ToWide{"a", 0}}) {
    char16_t units[4] = {u'#', u'#', u'#', u'#'};
    const cp::Result r = cp::multiByteToWide(cp::kUtf8, c.bytes, units, c.capacity);
    EXPECT_EQ(r.status, cp::Status::insufficientBuffer) << c.bytes;
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(units[c.capacity], u'#') << c.bytes;
  }
  struct ToMulti {
    unsigned codePage;
    const char16_t* units;
    int capacity;
  };
  for (const ToMulti& c :
       {ToMulti{cp::kUtf8, u"\u00E9", 1}, ToMulti{cp::kAnsi, u"ab", 0}, ToMulti{cp::kUtf8, u"ab", 1}}) {
    char bytes[4] = {'#', '#', '#', '#'};
    const cp::Result r = cp::wideToMultiByte(c.codePage, c.units, bytes, c.capacity);
    EXPECT_EQ(r.status, cp::Status::insufficientBuffer);
    EXPECT_EQ(r.count, 0);
    EXPECT_EQ(bytes[c.capacity], '#');
  }
}

TEST(CodePage, EmptyInputAndBadParameters) {
  char16_t units[2];
  char bytes[2];
  // Empty input with a null buffer and zero capacity succeeds with count 0.
  EXPECT_EQ(cp::multiByteToWide(cp::kUtf8, "", nullptr, 0).count, 0);
  EXPECT_TRUE(cp::multiByteToWide(cp::kUtf8, "", nullptr, 0).ok());
  EXPECT_TRUE(cp::wideToMultiByte(cp::kAnsi, u"", nullptr, 0).ok());
  EXPECT_EQ(cp::multiByteToWideSize(cp::kUtf8, "").count, 0);
  EXPECT_EQ(cp::wideToMultiByteSize(cp::kAnsi, u"").count, 0);

  // Code pages 437 and 0 are rejected, even for empty input, so the code page is checked before
  // the empty case.
  EXPECT_EQ(cp::multiByteToWideSize(437, "a").status, cp::Status::invalidParameter);
  EXPECT_EQ(cp::multiByteToWide(437, "", units, 2).status, cp::Status::invalidParameter);
  EXPECT_EQ(cp::wideToMultiByteSize(0, u"a").status, cp::Status::invalidParameter);
  // A null buffer with a nonzero capacity is rejected, and so is a negative capacity.
  EXPECT_EQ(cp::multiByteToWide(cp::kUtf8, "a", nullptr, 4).status, cp::Status::invalidParameter);
  EXPECT_EQ(cp::wideToMultiByte(cp::kUtf8, u"a", nullptr, 4).status, cp::Status::invalidParameter);
  EXPECT_EQ(cp::multiByteToWide(cp::kUtf8, "a", units, -1).status, cp::Status::invalidParameter);
  EXPECT_EQ(cp::wideToMultiByte(cp::kUtf8, u"a", bytes, -1).status, cp::Status::invalidParameter);
}

TEST(CodePage, SizeQueriesMatchWhatIsWritten) {
  const std::u16string text = u"Gr\u00FC\u00DFe \u20AC \xD83D\xDE00";
  // In UTF-8, G and r take 1 byte each, ü and ß take 2 each, e and the two spaces take 1 each, €
  // takes 3 and the pair takes 4, 16 in all. In ANSI each of the nine characters is one byte, the
  // pair becoming a single '?'.
  EXPECT_EQ(cp::wideToMultiByteSize(cp::kUtf8, text).count, 16);
  EXPECT_EQ(cp::wideToMultiByteSize(cp::kAnsi, text).count, 9);
  const std::string utf8 = toMulti(cp::kUtf8, text);
  // The ten units read back unchanged from the UTF-8 bytes.
  EXPECT_EQ(cp::multiByteToWideSize(cp::kUtf8, utf8).count, static_cast<int>(text.size()));
  EXPECT_EQ(toWide(cp::kUtf8, utf8), text);
}

TEST(CodePage, WholeStringForms) {
  struct Case {
    const char* name;
    unsigned codePage;
    std::u16string units;
    unsigned flags;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"utf-8 with a pair", cp::kUtf8, u"a\u00e9\U0001F600", cp::kReplaceInvalid, true, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {"lone surrogate replaced", cp::kUtf8, std::u16string(1, char16_t(0xD800)), cp::kReplaceInvalid, true,
       "\xEF\xBF\xBD"},
      {"lone surrogate refused", cp::kUtf8, std::u16string(1, char16_t(0xDC00)) + u"x", cp::kFailOnInvalid, false, ""},
      {"ansi euro and unmappable", cp::kAnsi, u"\u20ac\u4e00", cp::kReplaceInvalid, true, "\x80?"},
      {"empty", cp::kUtf8, u"", cp::kFailOnInvalid, true, ""},
  };
  for (const auto& c : cases) {
    // The output starts as "stale" to show that it is replaced, and left empty on failure.
    std::string bytes = "stale";
    EXPECT_EQ(cp::fromUtf16(c.codePage, c.units, bytes, c.flags), c.ok) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    // Well-formed UTF-8 text comes back as it went in.
    if (c.codePage != cp::kUtf8 || !c.ok || c.bytes == "\xEF\xBF\xBD") continue;
    std::u16string back = u"stale";
    EXPECT_TRUE(cp::toUtf16(c.codePage, c.bytes, back)) << c.name;
    EXPECT_EQ(back, c.units) << c.name;
  }
  std::u16string units = u"stale";
  // The failed conversion empties the output.
  EXPECT_FALSE(cp::toUtf16(cp::kUtf8, "\xC0\x80", units, cp::kFailOnInvalid));
  EXPECT_TRUE(units.empty());
}
