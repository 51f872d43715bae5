// The byte-run table on its own.
#include "dictionary/fast_array.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dictionary_test_support.h"

using dicttest::text;
using vandrel_private::FastArray;

namespace {

// Passes the value's length in bytes, two per UTF-16 unit, and no extra text. Add returns the
// item's number, or -1 when it refuses the addition.
int add(FastArray& t, const std::string& key, std::u16string_view value) {
  return t.Add(key.data(), key.size(), value.data(), value.size() * 2, nullptr, 0);
}

// Same as add, but the extra text's length also goes in bytes: u"note" is passed as 8.
int addWithExtra(FastArray& t, const std::string& key, std::u16string_view value, std::u16string_view extra) {
  return t.Add(key.data(), key.size(), value.data(), value.size() * 2, extra.data(), extra.size() * 2);
}

int find(const FastArray& t, const std::string& key) { return t.Find(key.data(), key.size()); }

// ItemValue takes an unsigned item number, so the int returned by add is cast before the lookup.
std::u16string valueOf(const FastArray& t, int item) { return text(t.ItemValue(static_cast<uint32_t>(item))); }

}  // namespace

// BlockRange gives (first item, item count). 250 items fill 0-99 and 100-199, and the last 50 go
// into a third block. Item 250 then extends that third block to 51 rather than opening a fourth.
TEST(FastArray, ItemsGoIntoBlocksOfAHundred) {
  FastArray t;
  for (int i = 0; i < 250; ++i) ASSERT_EQ(add(t, "/k" + std::to_string(i), u"v"), i);
  ASSERT_EQ(t.BlockCount(), 3u);
  EXPECT_EQ(t.BlockRange(0), std::make_pair(0u, 100u));
  EXPECT_EQ(t.BlockRange(1), std::make_pair(100u, 100u));
  EXPECT_EQ(t.BlockRange(2), std::make_pair(200u, 50u));
  EXPECT_EQ(add(t, "/k250", u"v"), 250);
  EXPECT_EQ(t.BlockCount(), 3u);
  EXPECT_EQ(t.BlockRange(2), std::make_pair(200u, 51u));
  // Every item stays reachable as the block list grows.
  for (int i = 0; i <= 250; ++i) EXPECT_EQ(find(t, "/k" + std::to_string(i)), i);
  EXPECT_EQ(t.Count(), 251u);
}

TEST(FastArray, LookupsStayRightAcrossManyBlocks) {
  FastArray t;
  const int n = 2500;
  for (int i = 0; i < n; ++i) add(t, "/key/" + std::to_string(i), u"x");
  // Alternate between far-apart blocks, so no remembered block is reused by
  // chance.
  for (int i = 0; i < n; ++i) {
    // Even i looks up item i and odd i looks up n - i. So i = 1, 2, 3 visits 2499, 2, 2497,
    // jumping between the table's two ends on every lookup.
    const int item = (i % 2 == 0) ? i : n - i;
    ASSERT_EQ(find(t, "/key/" + std::to_string(item)), item);
    ASSERT_TRUE(t.IsLive(static_cast<uint32_t>(item)));
  }
  // Numbers run 0 to n - 1, so n was never handed out and is not live.
  EXPECT_FALSE(t.IsLive(n));
}

// Count is the number of live items and Total is how many numbers have been handed out. Replacing
// a value changes neither.
TEST(FastArray, AddingAnExistingKeyReplacesItsValue) {
  FastArray t;
  ASSERT_EQ(add(t, "/a", u"1234"), 0);
  ASSERT_EQ(add(t, "/b", u"x"), 1);
  // Longer, then shorter, then equal: each new value reads back.
  EXPECT_EQ(add(t, "/a", u"12345678"), 0);
  EXPECT_EQ(valueOf(t, 0), u"12345678");
  EXPECT_EQ(add(t, "/a", u"12"), 0);
  EXPECT_EQ(valueOf(t, 0), u"12");
  EXPECT_EQ(add(t, "/a", u"ab"), 0);
  EXPECT_EQ(valueOf(t, 0), u"ab");
  EXPECT_EQ(add(t, "/a", u""), 0);
  EXPECT_EQ(valueOf(t, 0), u"");
  EXPECT_EQ(valueOf(t, 1), u"x");
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(t.Total(), 2u);
}

// A removed item keeps its number, so Total stays at 3 while Count drops to 2. Remove answers -1
// for a number already removed or never issued. ItemKey gives an empty string for a removed item,
// but nullopt past Total.
TEST(FastArray, RemoveKeepsTheNumber) {
  FastArray t;
  add(t, "/a", u"1");
  addWithExtra(t, "/b", u"2", u"extra");
  add(t, "/c", u"3");
  EXPECT_EQ(t.Remove(1), 1);
  EXPECT_EQ(find(t, "/b"), -1);
  EXPECT_FALSE(t.IsLive(1));
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(t.Total(), 3u);
  EXPECT_EQ(t.Remove(1), -1);
  EXPECT_EQ(t.Count(), 2u);
  EXPECT_EQ(t.Remove(7), -1);
  EXPECT_EQ(t.ItemKey(1), std::string());
  EXPECT_EQ(t.ItemKey(3), std::nullopt);
  EXPECT_TRUE(text(t.ItemValue(1)).empty());
  EXPECT_TRUE(text(t.ItemExtra(1)).empty());
  std::vector<uint32_t> visited;
  while (t.Next()) visited.push_back(t.Current());
  EXPECT_EQ(visited, (std::vector<uint32_t>{0, 2}));
  // Adding the removed key again gives it a new number.
  EXPECT_EQ(add(t, "/b", u"again"), 3);
  EXPECT_EQ(find(t, "/b"), 3);
}

// Next on an empty table is false. After it runs past the last live item the walk is back at the
// start, and the next call begins again.
TEST(FastArray, NextStartsAtTheFirstLiveItem) {
  FastArray t;
  EXPECT_FALSE(t.Next());
  add(t, "/a", u"1");
  add(t, "/b", u"2");
  t.Remove(0);
  ASSERT_TRUE(t.Next());
  EXPECT_EQ(t.Current(), 1u);
  EXPECT_FALSE(t.Next());
  EXPECT_TRUE(t.AtStart());
  ASSERT_TRUE(t.Next());  // starts over
  EXPECT_EQ(t.Current(), 1u);
}

// Item 0 was added without an extra, so it reads back empty.
TEST(FastArray, ExtraTexts) {
  FastArray t;
  add(t, "/plain", u"p");
  addWithExtra(t, "/noted", u"n", u"note");
  EXPECT_TRUE(text(t.ItemExtra(0)).empty());  // the block's one extra belongs to item 1
  EXPECT_EQ(text(t.ItemExtra(1)), u"note");

  // Adding an existing key with an extra stores it, whether or not the item
  // had one before.
  EXPECT_EQ(addWithExtra(t, "/plain", u"p2", u"first note"), 0);
  EXPECT_EQ(text(t.ItemExtra(0)), u"first note");
  EXPECT_EQ(text(t.ItemExtra(1)), u"note");
  EXPECT_EQ(addWithExtra(t, "/noted", u"n", u"a longer note"), 1);
  EXPECT_EQ(text(t.ItemExtra(1)), u"a longer note");
  EXPECT_EQ(addWithExtra(t, "/noted", u"n", u"n2"), 1);
  EXPECT_EQ(text(t.ItemExtra(1)), u"n2");

  const std::u16string e = u"set";
  EXPECT_TRUE(t.SetExtra(e.data(), e.size() * 2, 1));
  EXPECT_EQ(text(t.ItemExtra(1)), u"set");
  add(t, "/third", u"t");
  // SetExtra only replaces an extra that already exists; item 2 was added without one.
  EXPECT_FALSE(t.SetExtra(e.data(), e.size() * 2, 2));  // it has none

  // Adding without an extra leaves the extra alone.
  EXPECT_EQ(add(t, "/noted", u"value only"), 1);
  EXPECT_EQ(text(t.ItemExtra(1)), u"set");
}

// Keys may be at most 65535 bytes and values or extras at most 32767 units; one more is refused.
// An empty key is refused too. Total stays 0, so a refused addition takes no number.
TEST(FastArray, RefusedAdditions) {
  FastArray t;
  EXPECT_EQ(add(t, "", u"v"), -1);
  EXPECT_EQ(add(t, std::string(65536, 'k'), u"v"), -1);
  EXPECT_EQ(add(t, "/k", std::u16string(32768, u'v')), -1);
  EXPECT_EQ(addWithExtra(t, "/k", u"v", std::u16string(32768, u'e')), -1);
  EXPECT_EQ(t.Total(), 0u);
  // At the limits.
  EXPECT_EQ(add(t, std::string(65535, 'k'), std::u16string(32767, u'v')), 0);
  EXPECT_EQ(valueOf(t, 0).size(), 32767u);
  EXPECT_EQ(find(t, std::string(65535, 'k')), 0);
  // An empty key is never found, not even among deleted items.
  add(t, "/gone", u"x");
  t.Remove(1);
  EXPECT_EQ(find(t, ""), -1);
}

// The capacity must hold the key and its NUL: 5 fits "/key", 4 does not and leaves an empty
// string. Item 1 does not exist, so the call fails.
TEST(FastArray, ItemKeyIntoABuffer) {
  FastArray t;
  add(t, "/key", u"v");
  char buffer[8] = "zzzzzzz";
  unsigned length = 0;
  EXPECT_TRUE(t.ItemKey(0, buffer, 5, &length));
  EXPECT_STREQ(buffer, "/key");
  EXPECT_EQ(length, 4u);
  EXPECT_FALSE(t.ItemKey(0, buffer, 4));
  EXPECT_STREQ(buffer, "");
  EXPECT_FALSE(t.ItemKey(1, buffer, sizeof buffer));
}

// Changes made to the copy, both a new key and a replaced value, leave the original as it was.
TEST(FastArray, CopiesAreIndependent) {
  FastArray t;
  add(t, "/a", u"1");
  FastArray copy = t;
  add(copy, "/b", u"2");
  add(copy, "/a", u"changed");
  EXPECT_EQ(find(t, "/b"), -1);
  EXPECT_EQ(valueOf(t, 0), u"1");
  EXPECT_EQ(valueOf(copy, 0), u"changed");
}
