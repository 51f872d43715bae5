// Writing dictionaries in the binary format and reading them back.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/loquary_dictionary.h"
#include "dictionary_test_support.h"

using dicttest::Bytes;
using dicttest::loadStream;
using dicttest::text;
using dicttest::translate;
using dicttest::utf16File;
using dicttest::written;
using vandrel::LoquaryDictionary;

namespace {

// Loads through the stream loader into a fresh hash-form dictionary.
LoquaryDictionary reread(const std::string& bytes) {
  LoquaryDictionary d;
  loadStream(d, bytes);
  return d;
}

// A byte-run dictionary with a deleted item, an extra text and a locale.
LoquaryDictionary editedTable() {
  // Items 0 /One, 1 /Gone and 2 /Two; removing /Gone leaves item 1 as a deleted slot between the
  // two live ones.
  LoquaryDictionary d(true);
  const std::u16string one = u"eins";
  // Non-ASCII units check that values pass through as UTF-16.
  const std::u16string two = u"zwei \u00FC\u20AC";
  const std::u16string note = u"Hinweis";
  d.SetEntry("/One", one.data(), 4, nullptr, 0);
  d.SetEntry("/Gone", one.data(), 4, note.data(), 7);
  d.SetEntry("/Two", two.data(), static_cast<int>(two.size()), note.data(), 7);
  d.RemoveEntry("/Gone");
  d.SetLocale("de_DE");
  return d;
}

// Compares items 0 to 3, the three of editedTable and one past the end, where both sides must give
// a null key.
void expectSameItems(const LoquaryDictionary& a, const LoquaryDictionary& b) {
  EXPECT_EQ(a.Count(), b.Count());
  for (int item = 0; item < 4; ++item) {
    EXPECT_EQ(a.IsItemLive(item), b.IsItemLive(item)) << item;
    std::unique_ptr<char[]> ka(a.ItemKey(item));
    std::unique_ptr<char[]> kb(b.ItemKey(item));
    EXPECT_EQ(ka == nullptr, kb == nullptr) << item;
    if (ka && kb) {
      EXPECT_STREQ(ka.get(), kb.get());
    }
    EXPECT_EQ(text(a.ItemValue(item)), text(b.ItemValue(item))) << item;
    EXPECT_EQ(text(a.ItemExtra(item)), text(b.ItemExtra(item))) << item;
  }
}

}  // namespace

TEST(BinaryWriter, HeaderAndLocaleField) {
  const LoquaryDictionary empty;
  // Byte order 1 writes little-endian with flag byte 0; byte order 0 writes big-endian with flag
  // byte 1.
  const std::string little = written(empty, 0, 1);
  // 29 bytes: 21 of magic, version 2.1, encoding 0, the flag, then the locale length; an empty
  // dictionary writes the locale en_US.
  EXPECT_EQ(little.substr(0, 29), Bytes().raw("Loquary Binary Format").u8(2).u8(1).u8(0).u8(0).u32(5).str());
  EXPECT_EQ(little.substr(29, 5), "en_US");
  const std::string big = written(empty, 0, 0);
  EXPECT_EQ(big.substr(0, 29), Bytes(true).raw("Loquary Binary Format").u8(2).u8(1).u8(0).u8(1).u32(5).str());
  LoquaryDictionary back = reread(little);
  EXPECT_TRUE(back.IsLoaded());
  EXPECT_EQ(text(back.Locale()), u"en_US");
  EXPECT_EQ(back.Count(), 0);
}

TEST(BinaryWriter, ByteRunTableReadsBackInBothByteOrders) {
  const LoquaryDictionary original = editedTable();
  for (const int byteOrder : {0, 1}) {
    // Items keep their numbers in both byte orders, the deleted item 1 included.
    const LoquaryDictionary back = reread(written(original, 0, byteOrder));
    EXPECT_TRUE(back.IsLoaded());
    expectSameItems(original, back);
    EXPECT_EQ(translate(back, "/Two"), u"zwei \u00FC\u20AC");
    EXPECT_EQ(text(back.Locale()), u"de_DE");
  }
  std::ostringstream out;
  // Write with true writes binary, and that output reads back the same.
  EXPECT_GT(original.Write(out, true, nullptr), 0);
  expectSameItems(original, reread(out.str()));
}

TEST(BinaryWriter, WithoutKeys) {
  const LoquaryDictionary original = editedTable();
  // Mode 3 leaves the keys out.
  const std::string bytes = written(original, 3);
  // base 0, then "N".
  EXPECT_EQ(bytes[29 + 5 + 4], 'N');
  const LoquaryDictionary back = reread(bytes);
  // The keys are gone, but items keep their numbers, values and extras, so item 2 still holds
  // /Two's value and note.
  EXPECT_EQ(back.FindItem("/One"), -1);
  EXPECT_EQ(text(back.ItemValue(0)), u"eins");
  EXPECT_EQ(text(back.ItemValue(2)), u"zwei \u00FC\u20AC");
  EXPECT_EQ(text(back.ItemExtra(2)), u"Hinweis");
  EXPECT_EQ(written(back, 2), utf16File(u""));  // items without keys have no text line
  // A keyless table with keyed items added cannot be written with keys.
  LoquaryDictionary mixed = reread(bytes);
  const std::u16string v = u"v";
  mixed.SetEntry("/New", v.data(), 1, nullptr, 0);
  std::ostringstream out;
  // Mode 0 with keys fails outright, returning 0 and writing no byte, while mode 3 still writes
  // the table.
  EXPECT_EQ(mixed.Write(out, 0, nullptr, 1, 0), 0);
  EXPECT_TRUE(out.str().empty());
  EXPECT_GT(mixed.Write(out, 3, nullptr, 1, 0), 0);
}

TEST(BinaryWriter, HashFormReadsBackWhateverTheOptions) {
  LoquaryDictionary original;
  loadStream(original, utf16File(u"/A=Gr\u00FC\u00DFe \u20AC\n/B=\n/C=plain\n"));
  const int utf8 = 1;
  const int ansi = 0;
  // Whatever the options (none, 1 or 0), the encoding byte stays 0 and all three entries read
  // back, /B as an empty value rather than the default.
  for (const int* options : {static_cast<const int*>(nullptr), &utf8, &ansi}) {
    for (const int byteOrder : {0, 1}) {
      const std::string bytes = written(original, 0, byteOrder, 0, options);
      EXPECT_EQ(bytes[23], 0) << "values are UTF-16 units";
      const LoquaryDictionary back = reread(bytes);
      EXPECT_TRUE(back.IsLoaded());
      EXPECT_EQ(back.Count(), 3);
      EXPECT_EQ(translate(back, "/A"), u"Gr\u00FC\u00DFe \u20AC");
      EXPECT_EQ(translate(back, "/B=default"), u"");
      EXPECT_EQ(translate(back, "/C"), u"plain");
    }
  }
}

TEST(BinaryWriter, WritesOnlyWhatLookupsReach) {
  // Loading a 1.5 file twice shadows the first copy of each entry.
  Bytes b = dicttest::header(1, 5);
  // One row in bucket 550 holding "/C" = "Ja"; the second load adds an item that shadows the
  // first.
  b.u32(1).u32s({2}).u32s({2, 4}).u16s({550}).raw("/C").units(u"Ja");
  LoquaryDictionary d;
  loadStream(d, b.str());
  loadStream(d, b.str());
  EXPECT_EQ(d.Count(), 2);
  // Only the reachable copy is written, so the count drops from 2 to 1.
  const LoquaryDictionary back = reread(written(d, 0));
  EXPECT_EQ(back.Count(), 1);
  EXPECT_EQ(translate(back, "/C"), u"Ja");
}

TEST(BinaryWriter, RefusesWhatTheLayoutCannotHold) {
  struct Case {
    const char* name;
    std::u16string file;
  };
  // Each needs what the binary layout cannot hold: an empty key, or a byte length past 16 bits,
  // which 70,001 key bytes and 80,000 value bytes exceed.
  const std::vector<Case> cases = {
      {"empty key", u"=value\n"},
      {"key over 65,535 bytes", u"/" + std::u16string(70000, u'k') + u"=v\n"},
      {"value over 65,535 bytes", u"/K=" + std::u16string(40000, u'v') + u"\n"},
  };
  for (const Case& c : cases) {
    LoquaryDictionary d;
    loadStream(d, utf16File(c.file));
    std::ostringstream out;
    // The refused binary write puts no byte on the stream, while the text write after it succeeds.
    EXPECT_EQ(d.Write(out, true, nullptr), 0) << c.name;
    EXPECT_TRUE(out.str().empty()) << c.name;
    EXPECT_GT(d.Write(out, false, nullptr), 0) << c.name;  // text holds it
  }
}

TEST(BinaryWriter, AFailedStreamReportsNothingWritten) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/A=x\n"));
  std::ostringstream out;
  // With badbit set before writing, both the binary and the text write report 0.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(d.Write(out, true, nullptr), 0);
  EXPECT_EQ(d.Write(out, false, nullptr), 0);
}

TEST(BinaryWriter, BaseLetsABlockAppend) {
  LoquaryDictionary target(true);
  const std::u16string v = u"v";
  for (const char* k : {"/0", "/1"}) target.SetEntry(k, v.data(), 1, nullptr, 0);
  LoquaryDictionary source(true);
  source.SetEntry("/0", u"again", 5, nullptr, 0);
  // Mode 0, little-endian, base 2, equal to the target's item count, so the source's /0 becomes
  // item 2.
  loadStream(target, written(source, 0, 1, 2));
  EXPECT_TRUE(target.IsLoaded());
  EXPECT_EQ(target.Count(), 3);
  EXPECT_EQ(text(target.ItemValue(2)), u"again");
  EXPECT_EQ(translate(target, "/0"), u"v");  // appended without a duplicate check
}

TEST(BinaryWriter, MoreEntriesThanA16BitCounterHolds) {
  std::u16string file;
  // 70,000 entries exceed 65,535, so a count kept in 16 bits would lose entries on the way back.
  const int n = 70000;
  for (int i = 0; i < n; ++i) {
    const std::string key = "/k" + std::to_string(i);
    file += std::u16string(key.begin(), key.end()) + u"=v\n";
  }
  LoquaryDictionary d;
  loadStream(d, utf16File(file));
  ASSERT_EQ(d.Count(), n);
  const LoquaryDictionary back = reread(written(d, 0));
  EXPECT_EQ(back.Count(), n);
  EXPECT_EQ(translate(back, "/k69999"), u"v");
  EXPECT_EQ(translate(back, "/k0"), u"v");
}

TEST(BinaryWriter, OddValueLengthsDoNotShiftLaterTexts) {
  // Item 0's value is 3 bytes long: one unit and a stray byte.
  Bytes b = dicttest::header(2, 1);
  b.u8(0).u32(0);  // little-endian, no locale
  // Base 0, keys present, count 2, live 2, two bucket records, 4 key bytes and 7 value bytes.
  b.u32(0).u8('Y').u32(2).u32(2).u32(2).u32(4).u32(7);
  b.u32s({0, 2}).u16s({2, 2});  // keys "/A", "/B"
  b.u32s({0, 3}).u16s({3, 4});  // values at 0 (3 bytes) and 3
  b.raw("/A/B");
  // Bytes x 0 ! then y 0 z 0: item 0's 3 bytes give 'x' plus a stray '!', and item 1 starts at odd
  // byte 3 and reads "yz".
  b.raw(std::string("x\0!y\0z\0", 7));
  // Buckets 548 and 549 hold items 0 and 1, then a count of zero extras.
  b.u16s({548, 549}).u32s({1, 1}).u32s({0, 1});
  b.u32(0);
  LoquaryDictionary d;
  loadStream(d, b.str());
  ASSERT_TRUE(d.IsLoaded());
  EXPECT_EQ(translate(d, "/A"), u"x");
  EXPECT_EQ(translate(d, "/B"), u"yz");
  // In both byte orders the rewritten /B must still read "yz", so /A's stray byte may not shift
  // where /B starts.
  for (const int byteOrder : {0, 1}) {
    const LoquaryDictionary back = reread(written(d, 0, byteOrder));
    EXPECT_EQ(translate(back, "/A"), u"x") << byteOrder;
    EXPECT_EQ(translate(back, "/B"), u"yz") << byteOrder;
  }
}
