// The binary dictionary format, from byte fixtures laid out field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/loquary_dictionary.h"
#include "dictionary_test_support.h"

using dicttest::Bytes;
using dicttest::header;
using dicttest::loadStream;
using dicttest::text;
using dicttest::translate;
using dicttest::utf16File;
using dicttest::written;
using vandrel::LoquaryDictionary;

namespace {

// The fields of a 2.x file, holding "/A/B" = "Ja" (bucket 151) and "/C" =
// "Nein" (bucket 550) unless a test changes them.
struct Block2 {
  // Chooses the flag byte's value and the byte order of every multi-byte field and UTF-16 unit
  // that bytes() writes; the header's single bytes read the same either way.
  bool bigEndian = false;
  uint8_t minor = 1;  // 0 writes no flag byte
  std::string locale = "de_DE";
  // Written as given rather than taken from locale.size(), so a test can point it past the end of
  // the data while the locale bytes still follow in full.
  uint32_t localeLength = 5;
  // Zero merges the block by key (SameBlockTwiceKeepsOneItemPerKey). A base equal to the table's
  // item count appends the block without a duplicate check. A base past that count is refused
  // (BaseRules).
  uint32_t base = 0;
  // 'N' leaves out keyBytes, the key offsets and lengths, the key area and all three bucket
  // tables; any other letter writes them.
  char keys = 'Y';
  uint32_t count = 2;
  // The loader counts items with a nonzero key length instead of using this
  // (LiveCountIsCountedNotRead).
  uint32_t live = 2;
  // Number of entries in each of bucketIds, bucketCounts and bucketItems; more than 1021 makes the
  // block damaged.
  uint32_t bucketRecords = 2;
  // Size of keyArea in bytes: "/A/B/C" is 6.
  uint32_t keyBytes = 6;
  // Two bytes per UTF-16 unit: "JaNein" is 6 units, so 12.
  uint32_t valueBytes = 12;
  std::vector<uint32_t> keyOffsets = {0, 4};
  // A key length of 0 marks the item deleted.
  std::vector<uint16_t> keyLengths = {4, 2};
  std::vector<uint32_t> valueOffsets = {0, 4};
  // Byte lengths within the value area: 4 from byte 0 is "Ja", 8 from byte 4 is "Nein".
  std::vector<uint16_t> valueLengths = {4, 8};
  std::string keyArea = "/A/B/C";
  std::u16string valueArea = u"JaNein";
  // Paired by position with bucketCounts and bucketItems: each record here holds one item, item 0
  // under 151 and item 1 under 550.
  std::vector<uint16_t> bucketIds = {151, 550};
  std::vector<uint32_t> bucketCounts = {1, 1};
  std::vector<uint32_t> bucketItems = {0, 1};
  // At 0 only this count is written; the extra fields below follow only for a positive count.
  uint32_t extras = 0;
  uint32_t extraBytes = 0;
  // Item numbers the extras belong to; a later one below an earlier one makes the block damaged.
  std::vector<uint32_t> extraItems;
  std::vector<uint32_t> extraOffsets;
  std::vector<uint16_t> extraLengths;
  std::u16string extraArea;

  // Lays the fields out in file order: header, locale, counts, key and value index tables, key
  // area, value area, bucket tables and extras. Whether a field appears depends only on minor,
  // keys and extras, never on the other fields' values.
  std::string bytes() const {
    Bytes b(bigEndian);
    // Magic, major 2, the minor field and encoding byte 0.
    b.raw("Loquary Binary Format").u8(2).u8(minor).u8(0);
    // Only minor 1 and up carry the flag byte, 1 meaning big-endian; the noFlag fixture is
    // little-endian and loads without it.
    if (minor > 0) b.u8(bigEndian ? 1 : 0);
    b.u32(localeLength).raw(locale);
    b.u32(base).u8(static_cast<uint8_t>(keys)).u32(count).u32(live).u32(bucketRecords);
    const bool withKeys = keys != 'N';
    if (withKeys) b.u32(keyBytes);
    b.u32(valueBytes);
    if (withKeys) {
      for (uint32_t v : keyOffsets) b.u32(v);
      for (uint16_t v : keyLengths) b.u16(v);
    }
    for (uint32_t v : valueOffsets) b.u32(v);
    for (uint16_t v : valueLengths) b.u16(v);
    if (withKeys) b.raw(keyArea);
    // Values go out in the block's byte order, so valueBytes must be twice the units that the
    // value lengths cover.
    b.units(valueArea);
    if (withKeys) {
      for (uint16_t v : bucketIds) b.u16(v);
      for (uint32_t v : bucketCounts) b.u32(v);
      for (uint32_t v : bucketItems) b.u32(v);
    }
    b.u32(extras);
    if (extras > 0) {
      b.u32(extraBytes);
      for (uint32_t v : extraItems) b.u32(v);
      for (uint32_t v : extraOffsets) b.u32(v);
      for (uint16_t v : extraLengths) b.u16(v);
      b.units(extraArea);
    }
    return b.str();
  }
};

// bucketRecords drops to 0 because the bucket tables are no longer written, while the count field
// itself still is.
Block2 keyless() {
  Block2 f;
  f.keys = 'N';
  f.bucketRecords = 0;
  return f;
}

// One extra "xy" (2 units, 4 bytes at offset 0) belonging to item 1, "/C".
Block2 withExtra() {
  Block2 f;
  f.extras = 1;
  f.extraBytes = 4;
  f.extraItems = {1};
  f.extraOffsets = {0};
  f.extraLengths = {4};
  f.extraArea = u"xy";
  return f;
}

// Layout 1.5: two rows, one entry each.
std::string layout15() {
  // Encoding 0: values are UTF-16 units.
  Bytes b = header(1, 5);
  b.u32(2);              // rows
  // Each end is a running count into the length list, which holds a key length then a value length
  // per entry: row 0 takes lengths 0 and 1, row 1 lengths 2 and 3. That is why an odd or
  // decreasing end is damaged.
  b.u32s({2, 4});        // ends
  // Byte lengths: "/A/B" 4, "Ja" 4, "/C" 2, "Nein" 8.
  b.u32s({4, 4, 2, 8});  // key and value lengths
  b.u16s({151, 550});    // bucket ids
  // Keys and values interleave entry by entry in row order, keys as raw bytes and values as units.
  b.raw("/A/B").units(u"Ja").raw("/C").units(u"Nein");
  return b.str();
}

// Layout 1.5 with UTF-8 values (encoding 1).
std::string layout15Utf8() {
  // Encoding 1 makes the value bytes UTF-8.
  Bytes b = header(1, 5, 1);
  // One row ending after one length pair: a 4-byte key and a 7-byte value, under bucket 151.
  b.u32(1).u32s({2}).u32s({4, 7}).u16s({151});
  // Split into two literals because a hex escape would swallow the following 'e'; the value is 2
  // ASCII bytes, two 2-byte sequences and 'e', 7 bytes in all.
  b.raw("/A/B").raw(
      "Gr\xC3\xBC\xC3\x9F"
      "e");
  return b.str();
}

// Layout 1.0 with offsets starting at `first` on the writer's own scale.
std::string layout10(uint32_t first = 0) {
  // header() builds a little-endian Bytes, so every number after it is little-endian.
  Bytes b = header(1, 0);
  // Three index rows: two buckets, then a closing row with bucket 0 whose offset marks where the
  // records end.
  b.u16(3);
  // The loader only compares the offsets with each other, so shifting all of them by first (the
  // 1000 case) loads the same entries.
  b.u16(151).u32(first);
  b.u16(550).u32(first + 16);  // "/A/B" + "Ja": 4 + 4 + 8
  b.u16(0).u32(first + 34);    // the end mark: "/C" + "Nein": 2 + 8 + 8
  // Each record is a key length, the key bytes, a value length in bytes and the value units.
  b.u32(4).raw("/A/B").u32(4).units(u"Ja");
  b.u32(2).raw("/C").u32(8).units(u"Nein");
  return b.str();
}

// The buffer counterpart of loadStream.
void loadBuffer(LoquaryDictionary& d, const std::string& bytes) { d.LoadFromBuffer(bytes.data(), bytes.size()); }

// A hash-form dictionary holding "/Z" = "zed", to see that failed loads
// leave it as it was.
LoquaryDictionary holdingZed() {
  // The default constructor gives the hash form; BaseRules builds a byte-run one with true.
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/Z=zed\n"));
  return d;
}

// Checks every trace a load could leave: it reports failure, the old entry and count are kept, no
// fixture key arrived, the locale is empty, and Rewind on a copy still returns false.
void expectUnchanged(const LoquaryDictionary& d, const std::string& what) {
  EXPECT_FALSE(d.IsLoaded()) << what;
  EXPECT_EQ(translate(d, "/Z"), u"zed") << what;
  EXPECT_EQ(d.Count(), 1) << what;
  EXPECT_FALSE(d.Contains("/A/B")) << what;
  EXPECT_TRUE(text(d.Locale()).empty()) << what;
  LoquaryDictionary copy(d);
  EXPECT_FALSE(copy.Rewind()) << what << ": switched to the byte-run form";
}

}  // namespace

// Both loaders read every fixture. Requests end in "=-", so a missing key reads as "-", which is
// what the UTF-8 fixture gives for /C since it holds only /A/B. The 1.x layouts carry no locale.
TEST(BinaryFormat, FixturesLoadThroughBothLoaders) {
  Block2 littleEndian;
  Block2 bigEndian;
  bigEndian.bigEndian = true;
  Block2 noFlag;
  noFlag.minor = 0;
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string ab;
    std::u16string c;
    const char16_t* locale;
  };
  const std::vector<Case> cases = {
      {"2.1 little-endian", littleEndian.bytes(), u"Ja", u"Nein", u"de_DE"},
      {"2.1 big-endian", bigEndian.bytes(), u"Ja", u"Nein", u"de_DE"},
      {"2.0 without flag byte", noFlag.bytes(), u"Ja", u"Nein", u"de_DE"},
      {"1.5", layout15(), u"Ja", u"Nein", u""},
      {"1.5 utf-8 values", layout15Utf8(), u"Gr\u00FC\u00DFe", u"-", u""},
      {"1.0", layout10(), u"Ja", u"Nein", u""},
      {"1.0 on another scale", layout10(1000), u"Ja", u"Nein", u""},
  };
  for (const Case& c : cases) {
    for (const bool buffer : {false, true}) {
      LoquaryDictionary d;
      buffer ? loadBuffer(d, c.bytes) : loadStream(d, c.bytes);
      EXPECT_TRUE(d.IsLoaded()) << c.name;
      EXPECT_EQ(translate(d, "$$$/A/B=-"), c.ab) << c.name;
      EXPECT_EQ(translate(d, "$$$/C=-"), c.c) << c.name;
      EXPECT_EQ(text(d.Locale()), c.locale) << c.name;
    }
  }
}

TEST(BinaryFormat, BigEndianUnitsAreSwapped) {
  Block2 f;
  f.bigEndian = true;
  // "AB" keeps the first value at 4 bytes, so no length field changes.
  f.valueArea = u"ABNein";
  const std::string bytes = f.bytes();
  // The first value's units stand in the file as 00 41 00 42.
  EXPECT_NE(bytes.find(std::string("\0A\0B", 4)), std::string::npos);
  LoquaryDictionary d;
  loadStream(d, bytes);
  EXPECT_EQ(translate(d, "/A/B"), u"AB");
}

// Unknown versions still count as loaded but add nothing: /Z stays and Count stays 1 with either
// loader.
TEST(BinaryFormat, OtherVersionsLoadNothing) {
  for (const auto& [major, minor] :
       std::vector<std::pair<uint8_t, uint8_t>>{{1, 7}, {3, 0}, {2, 128}, {0, 0}, {1, 1}}) {
    const std::string bytes = header(major, minor).raw("more bytes").str();
    for (const bool buffer : {false, true}) {
      LoquaryDictionary d = holdingZed();
      buffer ? loadBuffer(d, bytes) : loadStream(d, bytes);
      EXPECT_TRUE(d.IsLoaded()) << int(major) << "." << int(minor);
      EXPECT_EQ(d.Count(), 1);
    }
  }
  // A stream of the header alone is the same; a buffer that ends after the
  // header counts as damaged.
  LoquaryDictionary stream;
  loadStream(stream, header(1, 7).str());
  EXPECT_TRUE(stream.IsLoaded());
  LoquaryDictionary buffer;
  loadBuffer(buffer, header(1, 7).str());
  EXPECT_FALSE(buffer.IsLoaded());
  // The magic without a whole header.
  LoquaryDictionary shortHeader;
  // The magic and the major only, without minor or encoding, so even the stream loader fails.
  loadStream(shortHeader, "Loquary Binary Format\x02");
  EXPECT_FALSE(shortHeader.IsLoaded());
}

// With base 0, each key already present takes the block's value, so the second copy adds no item.
TEST(BinaryFormat, SameBlockTwiceKeepsOneItemPerKey) {
  LoquaryDictionary d;
  const std::string bytes = Block2().bytes();
  loadStream(d, bytes);
  loadStream(d, bytes);
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 2);
  EXPECT_EQ(translate(d, "/A/B"), u"Ja");
  EXPECT_EQ(d.ItemKey(2), nullptr);  // the second block kept nothing

  // A block that repeats one key and brings a new one: the old item takes
  // the new value, the new item is deleted, the rest is appended.
  Block2 more;
  // Keys become "/A/B" at byte 0 and "/D" at byte 4, with the unchanged lengths 4 and 2.
  more.keyArea = "/A/B/D";
  more.valueArea = u"SiNeu!";
  // 4 bytes at 0 are "Si" and 6 bytes at 4 are "Neu", leaving the "!" unit outside every value.
  more.valueLengths = {4, 6};
  more.valueBytes = 12;
  more.bucketIds = {151, 551};
  loadStream(d, more.bytes());
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(translate(d, "/A/B"), u"Si");
  EXPECT_EQ(translate(d, "/D"), u"Neu");
  // The block's items are numbered 2 and 3; item 2, the repeated /A/B, ends deleted while item 0
  // holds its new value.
  EXPECT_EQ(d.FindItem("/A/B"), 0);
  EXPECT_FALSE(d.IsItemLive(2));
  EXPECT_EQ(d.FindItem("/D"), 3);
  EXPECT_EQ(d.Count(), 3);
}

TEST(BinaryFormat, BaseRules) {
  // Byte-run form with items 0 to 4, each holding "old".
  LoquaryDictionary d(true);
  const std::u16string v = u"old";
  for (const char* key : {"/0", "/1", "/2", "/3", "/4"}) d.SetEntry(key, v.data(), 3, nullptr, 0);

  Block2 appended;
  // Equal to the five items already present, so the block's items become 5 and 6.
  appended.base = 5;
  appended.keyArea = "/0/B/C";  // "/0" again: appending checks no duplicates
  // Keys "/0" at byte 0 and "/C" at byte 4; bytes 2 and 3 belong to no key.
  appended.keyLengths = {2, 2};
  appended.keyBytes = 6;
  appended.keyOffsets = {0, 4};
  appended.bucketIds = {531, 550};
  loadStream(d, appended.bytes());
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 7);
  // Lookups still reach the first "/0"; the appended copy is reachable only by item number.
  EXPECT_EQ(d.FindItem("/0"), 0);
  std::unique_ptr<char[]> key(d.ItemKey(5));
  EXPECT_STREQ(key.get(), "/0");
  EXPECT_EQ(text(d.ItemValue(5)), u"Ja");
  // Additions after a load continue the numbering in a block of their own.
  EXPECT_EQ(d.SetEntry("/5", v.data(), 3, nullptr, 0), 7);

  Block2 rejected;
  rejected.base = 9;  // the table holds 8 items
  // Refused: the load reports failure and none of the block's keys arrive.
  loadStream(d, rejected.bytes());
  EXPECT_FALSE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 8);
  EXPECT_FALSE(d.Contains("/A/B"));
}

// Without keys, items exist only by number: values can be read, lookups fall back to the request's
// default and ItemKey gives null.
TEST(BinaryFormat, KeylessTable) {
  LoquaryDictionary d;
  loadStream(d, keyless().bytes());
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 2);
  EXPECT_TRUE(d.IsItemLive(0));
  EXPECT_TRUE(d.IsItemLive(1));
  EXPECT_EQ(text(d.ItemValue(1)), u"Nein");
  EXPECT_EQ(d.FindItem("/A/B"), -1);
  EXPECT_EQ(translate(d, "/A/B=default"), u"default");
  EXPECT_EQ(d.ItemKey(0), nullptr);
  // Nothing can mark an item of a block without keys as deleted.
  EXPECT_EQ(d.RemoveItem(0), -1);
  EXPECT_EQ(d.RemoveItem(0), -1);
  EXPECT_EQ(d.Count(), 2);
  // Iteration still visits keyless items; CurrentKey replaces the buffer's "zzz" with an empty
  // string and reports success.
  ASSERT_TRUE(d.Next());
  char key[8] = "zzz";
  EXPECT_TRUE(d.CurrentKey(key, sizeof key, true));
  EXPECT_STREQ(key, "");
}

TEST(BinaryFormat, ExtraTexts) {
  LoquaryDictionary d;
  loadBuffer(d, withExtra().bytes());
  // Extras attach by item number, so /C (item 1) gets "xy", and item 0 reads as an empty text.
  EXPECT_EQ(text(d.ItemExtra(1)), u"xy");
  EXPECT_EQ(text(d.EntryExtra("/C")), u"xy");
  EXPECT_TRUE(text(d.ItemExtra(0)).empty());  // the block's one extra belongs to item 1
}

TEST(BinaryFormat, LiveCountIsCountedNotRead) {
  Block2 f;
  // Ignored: only the nonzero key length of item 0 counts.
  f.live = 99;
  f.keyLengths = {4, 0};  // item 1 deleted
  LoquaryDictionary d;
  loadStream(d, f.bytes());
  EXPECT_EQ(d.Count(), 1);
  EXPECT_FALSE(d.IsItemLive(1));

  Block2 allDeleted;
  allDeleted.keyLengths = {0, 0};
  LoquaryDictionary e;
  loadStream(e, allDeleted.bytes());
  EXPECT_TRUE(e.IsLoaded());
  EXPECT_EQ(e.Count(), 0);
  EXPECT_EQ(e.ItemKey(0), nullptr);  // a block without live items is not kept
}

TEST(BinaryFormat, EntriesUnderAnotherBucketAreNotFound) {
  Bytes b = header(1, 5);
  // The only entry is filed under bucket 152, while the other fixtures file /A/B under 151, so it
  // is counted but not found.
  b.u32(1).u32s({2}).u32s({4, 4}).u16s({152}).raw("/A/B").units(u"Ja");
  LoquaryDictionary d;
  loadStream(d, b.str());
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 1);
  EXPECT_FALSE(d.Contains("/A/B"));
}

TEST(BinaryFormat, OlderLayoutsShadowEarlierEntries) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/A/B=old\n"));
  // The text entry is not replaced: the old /A/B item stays behind the new one and is still
  // counted, giving 3 items.
  loadStream(d, layout15());
  EXPECT_EQ(translate(d, "/A/B"), u"Ja");
  EXPECT_EQ(d.Count(), 3);
  // A row of 1.0 whose offset equals the next one has no records.
  Bytes b = header(1, 0);
  // Rows 151 and 550 both start at 0 and the end mark is at 10, so only bucket 550 has records:
  // "/C" with an empty value takes 4 + 2 + 4 + 0 = 10 bytes.
  b.u16(3).u16(151).u32(0).u16(550).u32(0).u16(0).u32(10);
  b.u32(2).raw("/C").u32(0);
  LoquaryDictionary e;
  loadStream(e, b.str());
  EXPECT_TRUE(e.IsLoaded());
  EXPECT_TRUE(e.Contains("/C"));
  EXPECT_EQ(e.Count(), 1);
}

// Each 2.x case starts from withExtra, so the optional trailing fields exist to be damaged. Every
// case must fail on both loaders and leave holdingZed's content as it was.
TEST(BinaryFormat, DamagedFilesChangeNothing) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::vector<Case> cases;
  auto damaged2 = [&cases](const char* name, auto change) {
    Block2 f = withExtra();
    change(f);
    cases.push_back({name, f.bytes()});
  };
  // 550 and 551 load elsewhere; 1021 does not.
  damaged2("bucket id 1021", [](Block2& f) { f.bucketIds = {151, 1021}; });
  damaged2("bucket item past the count", [](Block2& f) { f.bucketItems = {0, 2}; });
  damaged2("more than 1021 bucket records", [](Block2& f) { f.bucketRecords = 1022; });
  damaged2("key past its area", [](Block2& f) { f.keyOffsets = {0, 5}; });
  damaged2("value past its area", [](Block2& f) { f.valueLengths = {4, 10}; });
  // Far past the 12-byte value area.
  damaged2("value offset past its area", [](Block2& f) { f.valueOffsets = {0, 0xFFFFFFF0}; });
  damaged2("count larger than the file", [](Block2& f) { f.count = 0xFFFFFFFF; });
  damaged2("key area larger than the file", [](Block2& f) { f.keyBytes = 0x7FFFFFFF; });
  damaged2("bucket count larger than the file", [](Block2& f) { f.bucketCounts = {1, 0x40000000}; });
  damaged2("extra item past the count", [](Block2& f) { f.extraItems = {2}; });
  // 6 bytes from offset 0 run past the 4-byte extra area.
  damaged2("extra past its area", [](Block2& f) { f.extraLengths = {6}; });
  damaged2("extras out of order", [](Block2& f) {
    // Extra items 1 then 0: the second names an earlier item.
    f.extras = 2;
    f.extraItems = {1, 0};
    f.extraOffsets = {0, 0};
    f.extraLengths = {4, 4};
  });
  damaged2("locale past the end", [](Block2& f) { f.localeLength = 0x10000; });
  // Dropping the last byte cuts into the extra area, the final field.
  std::string cut = withExtra().bytes();
  cut.pop_back();
  cases.push_back({"2.x block cut short", cut});
  // Ends right after the encoding byte, where minor 1 needs the flag byte.
  cases.push_back({"flag byte missing", header(2, 1).str()});

  // The row count is the number of ends given, so each case varies only the ends and the second
  // row's bucket.
  auto damaged15 = [&cases](const char* name, std::initializer_list<uint32_t> ends, uint16_t bucket) {
    Bytes b = header(1, 5);
    b.u32(static_cast<uint32_t>(ends.size())).u32s(ends).u32s({4, 4, 2, 8}).u16s({151, bucket});
    b.raw("/A/B").units(u"Ja").raw("/C").units(u"Nein");
    cases.push_back({name, b.str()});
  };
  damaged15("1.5 odd end", {1, 4}, 550);
  damaged15("1.5 decreasing ends", {4, 2}, 550);
  damaged15("1.5 bucket 1021", {2, 4}, 1021);
  std::string cut15 = layout15();
  cut15.pop_back();
  cases.push_back({"1.5 cut short", cut15});
  Bytes long15 = header(1, 5);
  // A value length near 2^32 against a file of a few dozen bytes.
  long15.u32(1).u32s({2}).u32s({4, 0xFFFFFF00}).u16s({151}).raw("/A/B").units(u"Ja");
  cases.push_back({"1.5 value past the end", long15.str()});
  Bytes manyRows = header(1, 5);
  // 0x40000000 rows with nothing after the count.
  manyRows.u32(0x40000000);
  cases.push_back({"1.5 rows past the end", manyRows.str()});

  std::string bad10 = layout10();
  bad10[24 + 2] = static_cast<char>(0xFD);  // first row's bucket: 0x03FD = 1021
  bad10[24 + 3] = 0x03;
  cases.push_back({"1.0 bucket 1021", bad10});
  std::string cut10 = layout10();
  cut10.pop_back();
  cases.push_back({"1.0 cut short", cut10});
  // The row count and one bucket id, without that row's offset.
  cases.push_back({"1.0 index cut short", header(1, 0).u16(3).u16(151).str()});

  for (const Case& c : cases) {
    for (const bool buffer : {false, true}) {
      LoquaryDictionary d = holdingZed();
      buffer ? loadBuffer(d, c.bytes) : loadStream(d, c.bytes);
      expectUnchanged(d, std::string(c.name) + (buffer ? " (buffer)" : " (stream)"));
    }
  }
}

// The copy is overwritten and freed before any lookup, so every answer must come from the
// dictionary's own storage, also after SetEntry replaces item 0's value with a longer one.
TEST(BinaryFormat, ABufferIsCopiedWhereKept) {
  LoquaryDictionary d;
  {
    const std::string bytes = withExtra().bytes();
    auto copy = std::make_unique<char[]>(bytes.size());
    std::memcpy(copy.get(), bytes.data(), bytes.size());
    d.LoadFromBuffer(copy.get(), bytes.size());
    std::memset(copy.get(), 0xEE, bytes.size());
  }  // the caller's buffer is gone
  EXPECT_EQ(translate(d, "/A/B"), u"Ja");
  EXPECT_EQ(text(d.ItemExtra(1)), u"xy");
  EXPECT_EQ(text(d.Locale()), u"de_DE");
  const std::u16string v = u"grown value";
  EXPECT_EQ(d.SetEntry("/A/B", v.data(), static_cast<int>(v.size()), nullptr, 0), 0);
  EXPECT_EQ(translate(d, "/A/B"), v);
}

namespace {

// Everything a loaded dictionary offers, so the sanitizers see every path.
std::string exercise(LoquaryDictionary& d) {
  // Only the summary is compared between loaders; the deletes, item reads and writes run for
  // coverage and their output is dropped.
  std::string summary = std::to_string(d.Count()) + "|";
  for (const char* request : {"/A/B", "/C", "/D", "/Z"}) {
    const std::u16string value = translate(d, request);
    summary += std::string(value.begin(), value.end()) + "|";
  }
  int visited = 0;
  // Caps the walk at 100 keys.
  while (d.Next() && visited < 100) {
    char key[80];
    if (d.CurrentKey(key, sizeof key, false)) summary += std::string(key) + ",";
    // CurrentKeyBytes and ItemKey hand over new[] arrays that the caller frees with delete[].
    delete[] d.CurrentKeyBytes();
    ++visited;
  }
  for (int item = 0; item < 4; ++item) {
    delete[] d.ItemKey(item);
    text(d.ItemValue(item));
    text(d.ItemExtra(item));
  }
  std::ostringstream out;
  // Binary, then text, then mode 3 (no keys) with byte order 0 and base 0 through the
  // five-argument form.
  d.Write(out, true, nullptr);
  d.Write(out, false, nullptr);
  d.Write(out, 3, nullptr, 0, 0);
  return summary;
}

}  // namespace

// For each fixture, every prefix from empty to whole and every byte flipped by 0x01, 0x80 and 0xFF
// go through both loaders: withExtra's 143 bytes give 144 prefixes and 429 changed copies.
TEST(BinaryFormat, EveryPrefixAndSingleByteChangeOfEachFixture) {
  Block2 bigEndian;
  bigEndian.bigEndian = true;
  Block2 noFlag;
  noFlag.minor = 0;
  const std::vector<std::string> fixtures = {
      withExtra().bytes(), bigEndian.bytes(), noFlag.bytes(), keyless().bytes(), layout15(), layout15Utf8(), layout10(),
  };
  auto both = [](const std::string& bytes) {
    LoquaryDictionary fromStream;
    loadStream(fromStream, bytes);
    LoquaryDictionary fromBuffer;
    loadBuffer(fromBuffer, bytes);
    // Both loaders take in the same entries (a buffer of fewer than 2 bytes
    // is refused, a stream of 1 byte is a line).
    const std::string a = exercise(fromStream);
    const std::string b = exercise(fromBuffer);
    if (bytes.size() >= 2) {
      EXPECT_EQ(a, b);
    }
  };
  for (const std::string& fixture : fixtures) {
    for (size_t n = 0; n <= fixture.size(); ++n) both(fixture.substr(0, n));
    for (size_t i = 0; i < fixture.size(); ++i) {
      for (const uint8_t change : {0x01, 0x80, 0xFF}) {
        std::string bytes = fixture;
        bytes[i] = static_cast<char>(bytes[i] ^ change);
        both(bytes);
      }
    }
  }
}
