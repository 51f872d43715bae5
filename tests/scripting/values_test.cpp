// Values, strings and the localisers' stack.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "scripting/localizer.h"
#include "scripting/riruru_string.h"
#include "scripting/variant.h"
#include "tests/scripting/scripting_test_support.h"

namespace {

using scriptingtest::u16;
using scriptingtest::u8;

// split returns the text before the first separator and leaves the rest in the string. With no
// separator it returns the whole text and empties the string; a leading separator returns "" and
// leaves "x".
TEST(RiRuruString, SplitKeepsTheRest) {
  RiRuru::String text = u"a-b-c";
  EXPECT_EQ(u8(text.split(u'-')), "a");
  EXPECT_EQ(u8(text), "b-c");
  RiRuru::String none = u"abc";
  EXPECT_EQ(u8(none.split(u'-')), "abc");
  EXPECT_TRUE(none.isEmpty());
  RiRuru::String edge = u"-x";
  EXPECT_EQ(u8(edge.split(u'-')), "");
  EXPECT_EQ(u8(edge), "x");
}

TEST(RiRuruString, Utf8BothWaysAndHelpers) {
  const RiRuru::String text = u16("caf\xC3\xA9 \xF0\x9F\x98\x80");
  // length counts UTF-16 units: "café " is 5 units and the emoji is a surrogate pair, giving 7.
  EXPECT_EQ(text.length(), 7u);  // the emoji is two units
  EXPECT_EQ(u8(text), "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // An invalid UTF-8 byte decodes to U+FFFD, which encodes back to UTF-8 as EF BF BD.
  EXPECT_EQ(u8(u16("bad \xFF byte")), "bad \xEF\xBF\xBD byte");
  EXPECT_EQ(u8(RiRuru::String(u"\uFEFF"
                              u"a")),
            "\xEF\xBB\xBF"
            "a");  // not taken for a byte-order mark
  EXPECT_TRUE(u16("\xEF\xBB\xBF"
                  "a") == RiRuru::String(u"\uFEFF"
                                         u"a"))
      << "nor on the way in";
  RiRuru::String path = u"a\\b\\c";
  // replaceAll returns how many replacements it made; each single backslash becomes two.
  EXPECT_EQ(path.replaceAll(u"\\", u"\\\\"), 2u);
  EXPECT_EQ(u8(path), "a\\\\b\\\\c");
  // trimmed removes spaces and the CR/LF from both ends before toLower runs.
  EXPECT_EQ(u8(RiRuru::String(u"  MiXed \r\n").trimmed().toLower()), "mixed");
  RiRuru::Encoder utf8("UTF-8");
  EXPECT_TRUE(utf8.isValid());
  EXPECT_EQ(utf8.encode(utf8.decode("x\xC3\xA9")), "x\xC3\xA9");
  EXPECT_FALSE(RiRuru::Encoder("EBCDIC").isValid());
}

// Numbers format as scripts show them: integers have no fraction and -0 prints "0". Exponent form
// starts at 1e21 and below 1e-6, so 1.5e-7 uses an exponent while 0.000001 does not. 1/3 prints
// the 16 digits that read back as the same double.
TEST(RiRuruVariant, NumbersAsText) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "0"},
      {42, "42"},
      {-7, "-7"},
      {0.5, "0.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789012, "123456789012"},
      {1e21, "1e+21"},
      {1e20, "100000000000000000000"},
      {1.5e-7, "1.5e-7"},
      {0.000001, "0.000001"},
      {4294967295.0, "4294967295"},
      {NAN, "NaN"},
      {INFINITY, "Infinity"},
      {-INFINITY, "-Infinity"},
      {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
  };
  for (const auto& c : cases) EXPECT_EQ(u8(RiRuru::numberToString(c.value)), c.text) << c.text;
}

// Each row lists a value and every conversion expected of it. Int32 and Uint32 conversions wrap
// modulo 2^32: 4294967297 gives 1, -1 gives 4294967295 unsigned, and -2.7 truncates to -2 and then
// wraps to 4294967294. Strings are trimmed, "" is 0, and hex is accepted; "inf" and "12abc" are
// NaN, but "-Infinity" parses. Any non-empty string is true, and a one-element array converts
// through its text "5".
TEST(RiRuruVariant, ConversionsAsScriptsDoThem) {
  const struct {
    RiRuru::Variant value;
    double number;
    int32_t int32;
    uint32_t uint32;
    bool boolean;
    const char* text;
  } cases[] = {
      {RiRuru::Variant(), NAN, 0, 0, false, "undefined"},
      {RiRuru::Variant::null(), 0, 0, 0, false, "null"},
      {RiRuru::Variant(true), 1, 1, 1, true, "true"},
      {RiRuru::Variant(-1), -1, -1, 4294967295u, true, "-1"},
      {RiRuru::Variant(4294967297.0), 4294967297.0, 1, 1, true, "4294967297"},
      {RiRuru::Variant(-2.7), -2.7, -2, 4294967294u, true, "-2.7"},
      {RiRuru::Variant(u" 12 "), 12, 12, 12, true, " 12 "},
      {RiRuru::Variant(u""), 0, 0, 0, false, ""},
      {RiRuru::Variant(u"0x1F"), 31, 31, 31, true, "0x1F"},
      {RiRuru::Variant(u"7.0"), 7, 7, 7, true, "7.0"},
      {RiRuru::Variant(u"inf"), NAN, 0, 0, true, "inf"},
      {RiRuru::Variant(u"-Infinity"), -INFINITY, 0, 0, true, "-Infinity"},
      {RiRuru::Variant(u"1e3"), 1000, 1000, 1000, true, "1e3"},
      {RiRuru::Variant(u"12abc"), NAN, 0, 0, true, "12abc"},
      {RiRuru::Variant(RiRuru::Array{RiRuru::Variant(5)}), 5, 5, 5, true, "5"},
  };
  for (const auto& c : cases) {
    const std::string name = c.text;
    // NaN never equals itself, so rows expecting NaN are checked with isnan instead of EXPECT_EQ.
    if (std::isnan(c.number)) EXPECT_TRUE(std::isnan(c.value.toNumber())) << name;
    else EXPECT_EQ(c.value.toNumber(), c.number) << name;
    EXPECT_EQ(c.value.toInt32(), c.int32) << name;
    EXPECT_EQ(c.value.toUint32(), c.uint32) << name;
    EXPECT_EQ(c.value.toBoolean(), c.boolean) << name;
    EXPECT_EQ(u8(c.value.toString()), c.text) << name;
  }
}

// Copying a Variant adds a reference, while moving takes it over and leaves the source undefined.
// a, c and the creator make 3; assigning a number to c gives 2; leaving the block releases a,
// giving 1. A null object pointer makes a null Variant, not an undefined one.
TEST(RiRuruVariant, ObjectsAreReferenceCounted) {
  auto* object = new scriptingtest::Gadget;
  {
    RiRuru::Variant a(static_cast<RiRuru::LiveObject*>(object));
    RiRuru::Variant b = a;
    RiRuru::Variant c = std::move(b);
    EXPECT_EQ(object->getRefCount(), 3);
    EXPECT_TRUE(b.isUndefined());
    EXPECT_EQ(u8(c.className()), "Gadget");
    c = RiRuru::Variant(1);
    EXPECT_EQ(object->getRefCount(), 2);
  }
  EXPECT_EQ(object->getRefCount(), 1);
  object->release();
  EXPECT_TRUE(RiRuru::Variant(static_cast<RiRuru::LiveObject*>(nullptr)).isNull());
}

// Fixed replaces text starting with its key by its value and records the locale and info of every
// call it gets. Other text stays unchanged, and it returns true only when that text does not start
// with "$$$".
class Fixed : public RiRuru::Localizer {
 public:
  Fixed(const char* key, const char* value) : key_(key), value_(value) {}
  bool localize(RiRuru::String& text, const RiRuru::String& locale, const RiRuru::String& info) override {
    lastLocale = locale;
    lastInfo = info;
    if (!text.startsWith(u16(key_))) return !text.startsWith(u"$$$");
    text = u16(value_);
    return true;
  }
  RiRuru::String lastLocale;
  RiRuru::String lastInfo;

 private:
  const char* key_;
  const char* value_;
};

// newer is pushed last, so it is asked first. "$$$/a/two" does not start with newer's key
// "$$$/a/one", so it falls to older's "$$$/a/". A key nobody matches yields the text after the
// first '=', keeping any later '=', and reports false; without '=' the text is left whole.
TEST(RiRuruLocalizer, NewestFirstThenTheDefault) {
  Fixed older("$$$/a/", "older");
  Fixed newer("$$$/a/one", "newer");
  RiRuru::Localizer::push(&older);
  RiRuru::Localizer::push(&newer);
  const struct {
    const char* in;
    const char* out;
    bool translated;
  } cases[] = {
      {"$$$/a/one=Default", "newer", true},
      {"$$$/a/two=Default", "older", true},
      {"$$$/b/x=Fallback=with equals", "Fallback=with equals", false},
      {"$$$/b/nodefault", "$$$/b/nodefault", false},
      {"plain text", "plain text", false},
  };
  for (const auto& c : cases) {
    RiRuru::String text = u16(c.in);
    EXPECT_EQ(RiRuru::Localizer::localizeText(text, u"fr_FR", u"info"), c.translated) << c.in;
    EXPECT_EQ(u8(text), c.out) << c.in;
  }
  // older saw the locale and info of the last localizeText call.
  EXPECT_EQ(u8(older.lastLocale), "fr_FR");
  EXPECT_EQ(u8(older.lastInfo), "info");
  // Once newer is removed, "$$$/a/one" falls through to older.
  RiRuru::Localizer::remove(&newer);
  RiRuru::String text = u"$$$/a/one=Default";
  RiRuru::Localizer::localizeText(text, u"fr_FR", u"");
  EXPECT_EQ(u8(text), "older");
  RiRuru::Localizer::remove(&older);
  // An empty stack means both were removed, so later tests start without these localizers.
  EXPECT_EQ(RiRuru::Localizer::stackSize(), 0u);
}

// setLocale's locale reaches the localizer, and localize's second argument arrives as info. An
// unmatched key returns its default "Other".
TEST(RiRuruLocalizer, ScriptsLocalizeWithTheEngineLocale) {
  Fixed fixed("$$$/app/Title", "Titre");
  RiRuru::Localizer::push(&fixed);
  scriptingtest::EngineHolder engine;
  engine->setLocale(u"fr_FR");
  EXPECT_EQ(engine.run("localize('$$$/app/Title=Title', 'extra')"), "Titre");
  EXPECT_EQ(u8(fixed.lastLocale), "fr_FR");
  EXPECT_EQ(u8(fixed.lastInfo), "extra");
  EXPECT_EQ(engine.run("localize('$$$/app/Other=Other')"), "Other");
  RiRuru::Localizer::remove(&fixed);
}

// init calls nest: the factory survives the first exit. Only the second exit ends the library,
// drops registered factories and clears isInitialized.
TEST(RiRuruInitTerm, NestedStartsAndTheLastExitEndsTheLibrary) {
  auto* object = new scriptingtest::Gadget;
  RiRuru::InitTerm::init();
  RiRuru::InitTerm::init();
  RiRuru::LiveObject::addFactory(object);
  object->release();
  RiRuru::InitTerm::exit();
  EXPECT_NE(RiRuru::LiveObject::getFactory(u"Gadget"), nullptr);
  RiRuru::InitTerm::exit();
  EXPECT_EQ(RiRuru::LiveObject::getFactory(u"Gadget"), nullptr);
  EXPECT_FALSE(RiRuru::InitTerm::isInitialized());
}

}  // namespace
