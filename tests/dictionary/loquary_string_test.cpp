/*
 * Tests the UTF-16 string type the dictionary hands out. It checks copying into caller buffers,
 * with capacity and throwing rules, and buffers shared between copies. It also covers ordering and
 * its replaceable compare hook, placeholder and param substitution, mnemonic and ellipsis edits,
 * and integer parsing across digit scripts. Conversion to and from code pages is tested through
 * built-in and caller-supplied converters. Errors arrive as KlErrException, whose code codeOf
 * extracts. The global settings (compare hook, default conversion options, converters) outlive a
 * test, so each test that changes one sets it back to nullptr before it ends.
 */
#include "dictionary/loquary_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/byte_run_value.h"
#include "dictionary_test_support.h"

using dicttest::text;
using vandrel::KlErrException;
using vandrel::LoquaryString;

namespace {

// Assign takes a pointer and a unit count, so text past an embedded NUL would be kept.
LoquaryString make(std::u16string_view s) {
  LoquaryString r;
  r.Assign(s.data(), static_cast<int>(s.size()));
  return r;
}

// Returns the code of a thrown KlErrException, or 0 when f returns normally. Any other exception
// passes through.
uint32_t codeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const KlErrException& e) {
    return e.Code();
  }
  return 0;
}

// Conversion options are passed by pointer. Here 1 selects UTF-8 and 0 an ANSI code page; in
// AssignFromCodePages, 0 turns the two bytes C3 A9 into two separate units.
constexpr int kUtf8 = 1;
constexpr int kAnsi = 0;

}  // namespace

// Capacity counts units including the NUL. The buffer starts as '#', so a '#' right after the
// expected part proves nothing was written past it. "Close" with capacity 3 gives "Cl" and a NUL;
// with the throw flag it still writes that, then throws. Capacity 0 writes nothing and throws when
// asked, even for empty text.
TEST(LoquaryString, CopyToHonoursCapacity) {
  struct Case {
    const char16_t* text;
    unsigned capacity;
    bool throwIfTooSmall;
    std::u16string expected;  // what lands in the buffer before the guard
    bool throws;
  };
  const std::vector<Case> cases = {
      {u"", 1, false, std::u16string(1, u'\0'), false},
      {u"Close", 3, false, std::u16string(u"Cl\0", 3), false},
      {u"Close", 3, true, std::u16string(u"Cl\0", 3), true},
      {u"Close", 6, true, std::u16string(u"Close\0", 6), false},
      {u"Close", 9, false, std::u16string(u"Close\0", 6), false},
      {u"Close", 0, false, u"", false},
      {u"Close", 0, true, u"", true},
      {u"", 0, true, u"", true},
  };
  for (const Case& c : cases) {
    const LoquaryString s = make(c.text);
    std::u16string buffer(16, u'#');
    uint32_t code = codeOf([&] { s.CopyTo(buffer.data(), c.capacity, c.throwIfTooSmall); });
    EXPECT_EQ(code, c.throws ? KlErrException::kBufferTooSmall : 0u) << c.capacity;
    EXPECT_EQ(buffer.substr(0, c.expected.size()), c.expected) << c.capacity;
    EXPECT_EQ(buffer[c.expected.size()], u'#') << "wrote past the copy, capacity " << c.capacity;
  }
  // BufferLength is the unit count plus one: 0 + 1 and 5 + 1.
  EXPECT_EQ(make(u"").BufferLength(), 1u);
  EXPECT_EQ(make(u"Close").BufferLength(), 6u);
  // A caller sizing the buffer with BufferLength never sees an exception.
  const LoquaryString s = make(u"Schlie\u00DFen");
  std::u16string buffer(s.BufferLength(), u'#');
  s.CopyTo(buffer.data(), s.BufferLength(), true);
  EXPECT_EQ(buffer, std::u16string(u"Schlie\u00DFen\0", 10));
}

// b shares a's text until ReplacePlaceholder edits b, after which a still reads "^1 files". The
// moved-from b is left empty.
TEST(LoquaryString, CopiesShareAndKeepTheirText) {
  LoquaryString a = make(u"^1 files");
  LoquaryString b = a;
  EXPECT_EQ(a.Compare(b), 0);
  b.ReplacePlaceholder(1, make(u"3"));
  EXPECT_EQ(text(a), u"^1 files");
  EXPECT_EQ(text(b), u"3 files");
  a = b;
  EXPECT_EQ(text(a), u"3 files");
  a = a;  // self-assignment keeps the text
  EXPECT_EQ(text(a), u"3 files");
  LoquaryString moved(std::move(b));
  EXPECT_EQ(text(moved), u"3 files");
  EXPECT_TRUE(b.IsEmpty());
}

// When one string is a prefix of the other, the shorter is less. Otherwise the first differing
// unit decides, compared as unsigned, so U+FF21 sorts after 'a'. CompareUnits gives -1, 0 or 1 in
// the same order.
TEST(LoquaryString, ComparesUnitsWithAPrefixFirst) {
  EXPECT_LT(make(u"Open"), make(u"Open file"));
  EXPECT_GT(make(u"b"), make(u"abc"));
  EXPECT_EQ(make(u"x"), make(u"x"));
  EXPECT_NE(make(u"x"), make(u"y"));
  // Units compare as unsigned 16-bit values.
  EXPECT_LT(make(u"a"), make(u"\uFF21"));
  EXPECT_EQ(vandrel::CompareUnits(u"ab", 2, u"abc", 3), -1);
  EXPECT_EQ(vandrel::CompareUnits(u"", 0, u"", 0), 0);

  // The compare hook decides, except for strings that share a buffer.
  vandrel::SetCompareFunction([](const char16_t*, int, const char16_t*, int) { return 0; });
  // The hook returns 0 for every pair, so even "a" and "b" compare equal. Setting nullptr brings
  // back the unit-by-unit order.
  EXPECT_EQ(make(u"a"), make(u"b"));
  vandrel::SetCompareFunction(nullptr);
  EXPECT_NE(make(u"a"), make(u"b"));
}

// The marker is a caret followed by the digit, and digit is the number 0-9, not a character. "^^1"
// becomes "^x", so a doubled caret is not an escape. A caret at the end or before another digit
// stays. HasPlaceholder is expected to be true exactly when the replacement changes the text.
TEST(LoquaryString, ReplacePlaceholder) {
  struct Case {
    const char16_t* text;
    unsigned char digit;
    const char16_t* replacement;
    const char16_t* expected;
  };
  const std::vector<Case> cases = {
      {u"^0 of ^1", 0, u"abc", u"abc of ^1"},
      {u"^1^1", 1, u"x", u"xx"},
      {u"no marker 1", 1, u"x", u"no marker 1"},
      {u"^^1", 1, u"x", u"^x"},
      {u"^^", 1, u"x", u"^^"},
      {u"^2 and ^", 1, u"x", u"^2 and ^"},
      {u"^1", 1, u"", u""},
      {u"a^9b", 9, u"[nine]", u"a[nine]b"},
  };
  for (const Case& c : cases) {
    LoquaryString s = make(c.text);
    EXPECT_EQ(s.HasPlaceholder(c.digit), std::u16string_view(c.text) != c.expected);
    s.ReplacePlaceholder(c.digit, make(c.replacement));
    EXPECT_EQ(text(s), c.expected);
  }
}

// A single '&' goes and "&&" becomes '&'. A '&' before a space stays, while one at the very end
// goes. A '\b' starts a shortcut part, which is removed along with the space before it.
TEST(LoquaryString, StripMnemonic) {
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"&File", u"File"},
      {u"Save && Exit", u"Save & Exit"},
      {u"A & B", u"A & B"},
      {u"Open \bCtrl+O", u"Open"},
      {u"&Open \bCtrl+O", u"Open"},
      {u"Plain", u"Plain"},
      {u"End&", u"End"},
      {u"&&", u"&"},
      {u"", u""},
  };
  for (const auto& [in, out] : cases) {
    LoquaryString s = make(in);
    s.StripMnemonic();
    EXPECT_EQ(text(s), out);
  }
}

// value starts at 12345 to show that ToInteger writes a result even when it reports failure. "4x2"
// still yields 42 but false. Digits from other scripts count: fullwidth, superscript two, U+0BE7
// onward, but U+0BE6 has no digit value. Out-of-range input clamps to INT_MAX or INT_MIN and
// fails. A lone "-" gives 0 and true.
TEST(LoquaryString, ToInteger) {
  struct Case {
    std::u16string text;
    int value;
    bool ok;
  };
  const std::vector<Case> cases = {
      {u"-42", -42, true},
      {u"+7", 7, true},
      {u"4x2", 42, false},
      {u"\uFF11\uFF12", 12, true},
      {u"\u00B2", 2, true},
      {u"\u0BE6", 0, false},
      {u"\u0BE7\u0BE8", 12, true},
      {u"", 0, false},
      {u"-", 0, true},
      {u"2147483647", INT_MAX, true},
      {u"-2147483648", INT_MIN, true},
      {u"2147483648", INT_MAX, false},
      {u"-99999999999999999999", INT_MIN, false},
      {u"\u2212"
       u"5",
       5, false},  // only "-" and "+" are signs
  };
  for (const Case& c : cases) {
    int value = 12345;
    EXPECT_EQ(make(c.text).ToInteger(&value), c.ok) << c.value;
    EXPECT_EQ(value, c.value);
  }
}

// The int constructor writes plain decimal, and INT_MIN keeps its sign.
TEST(LoquaryString, FromInteger) {
  const std::vector<std::pair<int, std::u16string>> cases = {
      {0, u"0"}, {7, u"7"}, {-42, u"-42"}, {INT_MAX, u"2147483647"}, {INT_MIN, u"-2147483648"}};
  for (const auto& [value, digits] : cases) EXPECT_EQ(text(LoquaryString(value)), digits);
}

// occurrence counts matching tags from 1; 0, or a number past the last match, replaces nothing and
// returns false. Spaces inside the tag are accepted, and so is "paramname". A space between "/"
// and ">" is not. The name must match whole, so "XY" does not match "X".
TEST(LoquaryString, ReplaceParam) {
  struct Case {
    std::u16string text;
    const char* name;
    int occurrence;
    bool replaced;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {u"Hello <param name=\"X\"/>!", "X", 1, true, u"Hello World!"},
      {u"Hello <param name=\"X\"/>!", "X", 2, false, u"Hello <param name=\"X\"/>!"},
      {u"Hello < param  name = \" X \" />!", "X", 1, true, u"Hello World!"},
      {u"Hello <paramname=\"X\"/>!", "X", 1, true, u"Hello World!"},
      {u"<param name=\"X\"/> and <param name=\"X\"/>", "X", 2, true, u"<param name=\"X\"/> and World"},
      {u"<param name=\"Y\"/> <param name=\"X\"/>", "X", 1, true, u"<param name=\"Y\"/> World"},
      {u"<param name=\"X\"/ >", "X", 1, false, u"<param name=\"X\"/ >"},
      {u"<param name=\"XY\"/>", "X", 1, false, u"<param name=\"XY\"/>"},
      {u"<param", "X", 1, false, u"<param"},
      {u"<param name=\"X\"/>", "X", 0, false, u"<param name=\"X\"/>"},
  };
  for (const Case& c : cases) {
    LoquaryString s = make(c.text);
    EXPECT_EQ(s.ReplaceParam(c.name, make(u"World"), c.occurrence), c.replaced) << text(s).size();
    EXPECT_EQ(text(s), c.expected);
  }
}

// DigitValue answers -1 for anything that is not a digit. U+2070 is 0, but U+2071-U+2073 are -1
// here, while superscripts one to three sit at U+00B9, U+00B2 and U+00B3.
TEST(LoquaryString, DigitValue) {
  const std::vector<std::pair<char16_t, int>> cases = {
      {u'0', 0},    {u'9', 9},   {0xFF15, 5}, {0x2070, 0}, {0x2071, -1}, {0x2072, -1}, {0x2073, -1}, {0x2074, 4},
      {0x2089, 9},  {0x0669, 9}, {0x06F0, 0}, {0x0966, 0}, {0x09EF, 9},  {0x0A66, 0},  {0x0AE6, 0},  {0x0B6F, 9},
      {0x0BE6, -1}, {0x0BE7, 1}, {0x0C66, 0}, {0x0CEF, 9}, {0x0D66, 0},  {0x0E50, 0},  {0x0ED9, 9},  {0x0F20, 0},
      {0x0F29, 9},  {0x00B2, 2}, {0x00B3, 3}, {0x00B9, 1}, {u'a', -1},   {0x0F2A, -1}, {0xFF1A, -1}, {0x002F, -1},
  };
  for (const auto& [unit, value] : cases) EXPECT_EQ(vandrel::DigitValue(unit), value) << std::hex << int(unit);
}

TEST(LoquaryString, Classification) {
  // Zero-width space U+200B and U+FEFF count as white space; U+200C does not.
  for (char16_t u : {0x0009, 0x000D, 0x0020, 0x00A0, 0x2000, 0x200B, 0x2028, 0x2029, 0x3000, 0xFEFF}) {
    EXPECT_TRUE(vandrel::IsWhiteSpace(u)) << std::hex << int(u);
  }
  for (char16_t u : {0x0008, 0x000E, 0x200C, 0x0041}) EXPECT_FALSE(vandrel::IsWhiteSpace(u)) << std::hex << int(u);
  for (char16_t u : {0x002D, 0x207B, 0x208B, 0x2212, 0xFE63, 0xFF0D}) EXPECT_TRUE(vandrel::IsMinusSign(u));
  for (char16_t u : {0x002B, 0x207A, 0x208A, 0xFE62, 0xFF0B}) EXPECT_TRUE(vandrel::IsPlusSign(u));
  EXPECT_FALSE(vandrel::IsMinusSign(u'+'));
  EXPECT_FALSE(vandrel::IsPlusSign(u'-'));

  // IsBlank is true for empty text and for text made only of white space, tab and ideographic
  // space included.
  EXPECT_TRUE(make(u"\u3000\t").IsBlank());
  EXPECT_TRUE(make(u"").IsBlank());
  EXPECT_FALSE(make(u" x ").IsBlank());
}

TEST(LoquaryString, SmallEdits) {
  struct Case {
    void (*edit)(LoquaryString&);
    std::u16string in;
    std::u16string out;
  };
  // RemoveTrailingEllipsis removes only three dots or U+2026, and keeps two dots. TrimSpaces
  // removes only the space character, so a leading tab survives.
  const std::vector<Case> cases = {
      {[](LoquaryString& s) { s.ExpandEllipsis(); }, u"Open\u2026", u"Open..."},
      {[](LoquaryString& s) { s.ExpandEllipsis(); }, u"Open", u"Open"},
      {[](LoquaryString& s) { s.RemoveTrailingEllipsis(); }, u"Open...", u"Open"},
      {[](LoquaryString& s) { s.RemoveTrailingEllipsis(); }, u"Open\u2026", u"Open"},
      {[](LoquaryString& s) { s.RemoveTrailingEllipsis(); }, u"Open..", u"Open.."},
      {[](LoquaryString& s) { s.RemoveTrailingEllipsis(); }, u"...", u""},
      {[](LoquaryString& s) { s.ColonsToHyphens(); }, u"a:b:c", u"a-b-c"},
      {[](LoquaryString& s) { s.TrimSpaces(); }, u"  a b  ", u"a b"},
      {[](LoquaryString& s) { s.TrimSpaces(); }, u"   ", u""},
      {[](LoquaryString& s) { s.TrimSpaces(); }, u"\ta ", u"\ta"},
      {[](LoquaryString& s) { s.Clear(); }, u"gone", u""},
  };
  for (const Case& c : cases) {
    LoquaryString s = make(c.in);
    c.edit(s);
    EXPECT_EQ(text(s), c.out);
  }
  // CutAtLastDot drops the last dot and what follows it. Without a dot it returns false and
  // changes nothing.
  LoquaryString name = make(u"photo.2024.jpg");
  EXPECT_TRUE(name.CutAtLastDot());
  EXPECT_EQ(text(name), u"photo.2024");
  LoquaryString plain = make(u"photo");
  EXPECT_FALSE(plain.CutAtLastDot());
  EXPECT_EQ(text(plain), u"photo");
}

// With nullptr options, AssignMultibyte uses the default options. In that default the byte 0x80
// becomes U+20AC. SetDefaultConversionOptions changes what nullptr means until it is reset to
// nullptr.
TEST(LoquaryString, AssignFromCodePages) {
  const int utf8 = kUtf8;
  const int ansi = kAnsi;
  LoquaryString s;
  s.AssignMultibyte("\xC3\xA9", &utf8);
  EXPECT_EQ(text(s), u"\u00E9");
  s.AssignMultibyte("\xC3\xA9", &ansi);
  EXPECT_EQ(text(s), u"\u00C3\u00A9");
  s.AssignMultibyte("\x80", nullptr);  // the default options: the ANSI code page
  EXPECT_EQ(text(s), u"\u20AC");
  vandrel::SetDefaultConversionOptions(&utf8);
  s.AssignMultibyte("\xE2\x82\xAC", nullptr);
  EXPECT_EQ(text(s), u"\u20AC");
  vandrel::SetDefaultConversionOptions(nullptr);

  // AssignPascal reads the length from the first byte, while the overload with a count ignores
  // that byte's value. One-argument Assign stops at the first NUL, and a null pointer leaves the
  // string empty.
  const unsigned char pascal[] = {3, 'a', 'b', 'c', 'd'};
  s.AssignPascal(pascal, nullptr);
  EXPECT_EQ(text(s), u"abc");
  s.AssignPascal(pascal, 4, nullptr);
  EXPECT_EQ(text(s), u"abcd");
  s.Assign(u"up to\0 here");
  EXPECT_EQ(text(s), u"up to");
  s.Assign(nullptr, 3);
  EXPECT_TRUE(s.IsEmpty());
}

// MultibyteSize includes the NUL. "Grüße" is 7 UTF-8 bytes plus one, or 5 single bytes plus one
// with the default options.
TEST(LoquaryString, ToMultibyteAndPascal) {
  const int utf8 = kUtf8;
  const LoquaryString s = make(u"Gr\u00FC\u00DFe");
  EXPECT_EQ(s.MultibyteSize(&utf8), 8);
  EXPECT_EQ(s.MultibyteSize(nullptr), 6);

  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // The return value counts the bytes written without the NUL: 7, in a capacity of 8.
  EXPECT_EQ(s.ToMultibyte(buffer, 8, true, &utf8), 7u);
  EXPECT_EQ(std::string(buffer, 8), std::string("Gr\xC3\xBC\xC3\x9F"
                                                "e\0",
                                                8));

  // Too small: 'BUFF' when asked to throw, else an empty string.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(codeOf([&] { s.ToMultibyte(buffer, 7, true, &utf8); }), KlErrException::kBufferTooSmall);
  std::memset(buffer, '#', sizeof buffer);
  // Without the throw flag a too-small buffer gets only a NUL at index 0, and the rest is left as
  // it was.
  EXPECT_EQ(s.ToMultibyte(buffer, 7, false, &utf8), 0u);
  EXPECT_EQ(buffer[0], '\0');
  EXPECT_EQ(buffer[7], '#');
  // Capacity 0 has no room even for the NUL and writes nothing.
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(s.ToMultibyte(buffer, 0, false, &utf8), 0u);
  EXPECT_EQ(buffer[0], '#');
  EXPECT_EQ(codeOf([&] { s.ToMultibyte(buffer, 0, true, &utf8); }), KlErrException::kBufferTooSmall);
  // A null buffer throws even without the throw flag.
  EXPECT_EQ(codeOf([&] { s.ToMultibyte(nullptr, 8, false, &utf8); }), KlErrException::kBufferTooSmall);
  EXPECT_EQ(make(u"").ToMultibyte(buffer, 1, true, nullptr), 0u);
  EXPECT_EQ(buffer[0], '\0');

  unsigned char pascal[300];
  // The result is a count byte of 5 followed by the default code page's single bytes for ü and ß.
  // ToPascal returns 0 whether it succeeds or quietly fails, and on failure it zeroes the count
  // byte.
  EXPECT_EQ(s.ToPascal(pascal, 7, true, nullptr), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(pascal), 6), std::string("\x05Gr\xFC\xDF"
                                                                         "e"));
  EXPECT_EQ(codeOf([&] { s.ToPascal(pascal, 5, true, nullptr); }), KlErrException::kBufferTooSmall);
  EXPECT_EQ(s.ToPascal(pascal, 5, false, nullptr), 0);
  EXPECT_EQ(pascal[0], 0);
  // The count byte cannot say more than 255.
  const LoquaryString longText = make(std::u16string(256, u'x'));
  EXPECT_EQ(codeOf([&] { longText.ToPascal(pascal, sizeof pascal, true, nullptr); }), KlErrException::kBufferTooSmall);
}

namespace {

// Hooks that turn every byte into three units, so a conversion needs more
// room than the one unit per byte a buffer starts with.
int tripleSize(const char*, int byteCount, unsigned* unitCount, const int*) {
  *unitCount = static_cast<unsigned>(byteCount) * 3;
  return 0;
}
// Like tripleSize, this writes three copies of each byte. It answers kBufferTooSmall when the
// given capacity cannot hold them.
int triple(const char* bytes, int byteCount, char16_t* units, int capacity, const int*) {
  if (capacity < byteCount * 3) return static_cast<int>(KlErrException::kBufferTooSmall);
  for (int i = 0; i < byteCount; ++i) units[3 * i] = units[3 * i + 1] = units[3 * i + 2] = char16_t(bytes[i]);
  return 0;
}
// Refuses every conversion, so the error path can be tested.
int failing(const char*, int, char16_t*, int, const int*) {
  return static_cast<int>(KlErrException::kConversionFailed);
}

// Restores the built-in converters when the test ends, even if an ASSERT returns early.
struct HookGuard {
  ~HookGuard() { vandrel::SetConverters(nullptr, nullptr, nullptr, nullptr); }
};

}  // namespace

TEST(LoquaryString, ConversionGrowsItsBufferFromAnySize) {
  HookGuard guard;
  vandrel::SetConverters(tripleSize, triple, nullptr, nullptr);
  EXPECT_FALSE(vandrel::UsingBuiltInConverters());
  // Every starting size is below the 6 units "ab" needs, so ConvertMultibyte must grow the buffer.
  // count holds the units produced, not the buffer's size.
  for (size_t start : {0u, 1u, 2u, 5u}) {
    vandrel_private::UnitBuffer buffer;
    buffer.units.resize(start);
    vandrel_private::ConvertMultibyte("ab", 2, buffer, nullptr);
    ASSERT_EQ(buffer.count, 6u) << start;
    EXPECT_EQ(buffer.units.substr(0, 6), u"aaabbb");
  }
  LoquaryString s;
  s.AssignMultibyte("z", nullptr);
  EXPECT_EQ(text(s), u"zzz");
}

TEST(LoquaryString, HookErrorsAreThrown) {
  HookGuard guard;
  vandrel::SetConverters(nullptr, failing, nullptr, nullptr);
  LoquaryString s;
  // The hook's error code comes back as a KlErrException with that code. Resetting to nullptr
  // restores the built-in conversion.
  EXPECT_EQ(codeOf([&] { s.AssignMultibyte("abc", nullptr); }), KlErrException::kConversionFailed);
  vandrel::SetConverters(nullptr, nullptr, nullptr, nullptr);
  EXPECT_TRUE(vandrel::UsingBuiltInConverters());
  s.AssignMultibyte("abc", nullptr);
  EXPECT_EQ(text(s), u"abc");
}

TEST(LoquaryString, CheckSharedAndExceptionText) {
  // what() gives a short text for each of the three codes.
  EXPECT_EQ(codeOf([] { vandrel_private::CheckShared(nullptr); }), KlErrException::kBadParameter);
  EXPECT_STREQ(KlErrException(KlErrException::kBufferTooSmall).what(), "BUFF");
  EXPECT_STREQ(KlErrException(KlErrException::kConversionFailed).what(), "huh?");
  EXPECT_STREQ(KlErrException(KlErrException::kBadParameter).what(), "PARM");
}

// Four threads copy and assign from one shared string 20000 times each. The reference count must
// come back to 1, which holds only if no concurrent increment or decrement is lost.
TEST(LoquaryString, CopiesMayLiveOnDifferentThreads) {
  const LoquaryString shared = make(u"shared text");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        LoquaryString copy = shared;
        LoquaryString another(copy);
        copy = another;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(vandrel_private::StringAccess::Buffer(shared)->RefCount(), 1);
  EXPECT_EQ(text(shared), u"shared text");
}
