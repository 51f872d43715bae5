// Translation requests, the current dictionary, the registry, copies and
// iteration.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dictionary/hash_chains.h"
#include "dictionary/loquary_dictionary.h"
#include "dictionary_test_support.h"

using dicttest::loadStream;
using dicttest::text;
using dicttest::translate;
using dicttest::utf16File;
using vandrel::KlErrException;
using vandrel::LoquaryDictionary;
using vandrel::LoquaryString;

// A new dictionary holds no entries, so each request is answered by its default: the text after
// the first "=", passed through the same escapes as stored texts. A request with no "=", or one
// whose prefix is malformed, gets an empty text, and so does a well-formed one whose default is
// empty.
TEST(Translate, RequestsOnANewDictionary) {
  const LoquaryDictionary d;
  struct Case {
    const char* request;
    std::u16string expected;
  };
  const std::vector<Case> cases = {
      {"$$$/LauncherUtils/OK=OK", u"OK"},
      {"/LauncherUtils/OK=OK", u"OK"},  // "$$$" may be left out
      {"$$$/LauncherUtils/OK", u""},    // no "=": no default
      {"$$/LauncherUtils/OK=OK", u""},  // malformed
      {"$=OK", u""},
      {"$$$", u""},
      {"", u""},
      {"$$$=bare", u"bare"},
      {"$$$/A=x=y", u"x=y"},  // a second "=" belongs to the default
      {"$$$/A=", u""},
      {"$$$/A=ABC", u"ABC"},
      {"$$$/A=a^Qb", u"a\"b"},  // the default goes through the escapes
      {"$$$/A=#{amp}", u"&"},
      {"$$$/A=line\\nbreak", u"line\nbreak"},
      {"$$$/A=Caf\xC3\xA9", u"Caf\u00E9"},  // the system's literals are UTF-8
  };
  // The request is streamed into the failure message, so a failing case names itself.
  for (const Case& c : cases) EXPECT_EQ(translate(d, c.request), c.expected) << c.request;
  // A null request with no code page still returns a usable, empty string instead of failing.
  EXPECT_TRUE(text(d.Translate(nullptr, nullptr)).empty());
  EXPECT_TRUE(d.IsLoaded());
  EXPECT_EQ(d.Count(), 0);
}

// The code page pointer decides how the default's bytes are read. With 1, the two bytes C3 A9
// decode as UTF-8 into the single character U+00E9. With 2, each byte becomes its own character,
// U+00C3 then U+00A9. Zero gives the same result as passing no code page at all.
TEST(Translate, DefaultTextCodePages) {
  const LoquaryDictionary d;
  const int utf8 = 1;
  const int zero = 0;
  const int ansi = 2;
  EXPECT_EQ(translate(d, "$$$/A=\xC3\xA9", &utf8), u"\u00E9");
  EXPECT_EQ(translate(d, "$$$/A=\xC3\xA9", &ansi), u"\u00C3\u00A9");
  EXPECT_EQ(translate(d, "$$$/A=ABC", &zero), u"ABC");
  EXPECT_EQ(translate(d, "$$$/A=\xC3\xA9", &zero), translate(d, "$$$/A=\xC3\xA9"));
}

// Stored texts take precedence over the request's default, and a key stored with an empty text
// still counts as found. Its empty text is returned instead of "default". Contains and Count read
// the same key forms that Translate does.
TEST(Translate, StoredTextsWinAndAnEmptyTextStaysEmpty) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"\"/LauncherUtils/OK=Ja\"\r\n\"/Empty/Key=\"\r\n"));
  EXPECT_EQ(translate(d, "$$$/LauncherUtils/OK=OK"), u"Ja");
  EXPECT_EQ(translate(d, "/LauncherUtils/OK=OK"), u"Ja");
  EXPECT_EQ(translate(d, "$$$/Empty/Key=default"), u"");
  EXPECT_EQ(translate(d, "$$$/Other/Key=default"), u"default");
  EXPECT_TRUE(d.Contains("$$$/LauncherUtils/OK=OK"));
  EXPECT_FALSE(d.Contains("$$$/Other/Key=x"));
  EXPECT_FALSE(d.Contains("$$/LauncherUtils/OK"));
  EXPECT_EQ(d.Count(), 2);
  // Two translations of one key share the stored text.
  EXPECT_EQ(d.Translate("$$$/LauncherUtils/OK=OK", nullptr), d.Translate("/LauncherUtils/OK", nullptr));
}

// A dictionary that lacks a key asks the current dictionary. Destroying the current one removes
// that fallback, so b answers with its own defaults again.
TEST(Translate, FallsBackToTheCurrentDictionaryUntilItIsGone) {
  LoquaryDictionary b;
  {
    LoquaryDictionary a;
    loadStream(a, utf16File(u"\"/x/y=from A\"\r\n"));
    a.MakeCurrent();
    EXPECT_EQ(translate(b, "$$$/x/y=d"), u"from A");
    EXPECT_EQ(translate(a, "$$$/x/y=d"), u"from A");
    EXPECT_EQ(translate(b, "$$$/x/z=d"), u"d");
  }
  EXPECT_EQ(translate(b, "$$$/x/y=d"), u"d");
}

// The string returned by Translate keeps its text after the dictionary that produced it has been
// destroyed.
TEST(Translate, TextsOutliveTheirDictionary) {
  LoquaryString kept;
  {
    LoquaryDictionary d;
    loadStream(d, utf16File(u"/A=kept\n"));
    kept = d.Translate("$$$/A=x", nullptr);
  }
  EXPECT_EQ(text(kept), u"kept");
}

// The registry keeps one dictionary per integer id. Both TranslateById and the LoquaryString
// constructor look the dictionary up by that id.
TEST(Translate, RegistryById) {
  std::istringstream in(utf16File(u"/Reg/One=eins\n"));
  vandrel::LoadById(in, 41);
  EXPECT_EQ(text(vandrel::TranslateById("$$$/Reg/One=one", 41, nullptr)), u"eins");
  EXPECT_EQ(text(LoquaryString("$$$/Reg/One=one", 41, nullptr)), u"eins");
  EXPECT_EQ(text(LoquaryString("$$$/Reg/One=one", 42, nullptr)), u"one");  // a new, empty dictionary

  const LoquaryDictionary other;
  vandrel::MakeCurrentById(41);
  EXPECT_EQ(translate(other, "$$$/Reg/One=one"), u"eins");
  EXPECT_TRUE(text(vandrel::ItemValueById(0, 41)).empty());  // hash form has no items
  EXPECT_TRUE(text(LoquaryString(0, 41)).empty());
  vandrel::MakeCurrentById(43);  // leave no dictionary with entries current
}

TEST(Translate, HashKeyBytes) {
  struct Case {
    std::string key;
    uint32_t bucket;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"a", 97},
      {"abc", 463},
      {"abcd", 622},
      {"/LauncherUtils/OK", 796},
      {"/A/B", 151},
      {"/C", 550},
      {"0123456789", 25},
      // Ten bytes: only the bytes at 0, 2, 4, 6 and 8 count.
      {"0X2Y4Z6W8V", 25},
      {"\xFF", 255},
  };
  // The expected buckets pin HashKeyBytes exactly. Any change to the hash moves every stored key
  // to a different bucket.
  for (const Case& c : cases) EXPECT_EQ(vandrel_private::HashKeyBytes(c.key), c.bucket) << c.key;
}

// GCC 12 reports a false overlap (-Wrestrict) inside the inlined
// std::basic_string insert that u"text" + std::u16string makes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
TEST(Translate, KeysInOneBucketAreAllFound) {
  // "/A/B" and "/A/BA...": different keys whose first bytes and length pick
  // the same bucket only by chance; search for a real pair instead.
  std::vector<std::string> sameBucket;
  // "/k0" sets the target bucket, and it matches itself, so the search needs only two other
  // colliding keys. The cap of 100000 tries keeps the loop bounded, and the ASSERT below fails the
  // test if three keys are not found.
  const uint32_t target = vandrel_private::HashKeyBytes(std::string("/k0"));
  for (int i = 0; sameBucket.size() < 3 && i < 100000; ++i) {
    const std::string key = "/k" + std::to_string(i);
    if (vandrel_private::HashKeyBytes(key) == target) sameBucket.push_back(key);
  }
  ASSERT_EQ(sameBucket.size(), 3u);
  std::u16string file;
  for (const std::string& key : sameBucket) {
    // Each char is widened on its own, which is correct here only because the generated keys are
    // ASCII.
    file += std::u16string(key.begin(), key.end()) + u"=v" + std::u16string(key.begin(), key.end()) + u"\n";
  }
  LoquaryDictionary d;
  loadStream(d, utf16File(file));
  for (const std::string& key : sameBucket) {
    // The request carries no "=", so its default is empty. A key lost in its bucket chain would
    // therefore produce an empty text and fail the check.
    EXPECT_EQ(translate(d, key.c_str()), u"v" + std::u16string(key.begin(), key.end()));
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A hash-form copy holds its own entries. Loading into the copy changes only the copy.
TEST(Copy, AHashFormCopyIsWholeAndIndependent) {
  LoquaryDictionary hash;
  loadStream(hash, utf16File(u"/A=a\n/B=b\n"));
  LoquaryDictionary hashCopy(hash);
  EXPECT_EQ(translate(hashCopy, "/A=x"), u"a");
  EXPECT_EQ(hashCopy.Count(), 2);
  loadStream(hashCopy, utf16File(u"/A=changed\n"));
  EXPECT_EQ(translate(hash, "/A=x"), u"a");
  EXPECT_EQ(translate(hashCopy, "/A=x"), u"changed");
}

TEST(Copy, ByteRunCopiesShareTheirTable) {
  const std::u16string v = u"one";
  auto original = std::make_unique<LoquaryDictionary>(true);
  // Arguments are the key, the value and its length in UTF-16 units, then the extra text and its
  // length; here there is no extra text.
  original->SetEntry("/One", v.data(), 3, nullptr, 0);
  original->SetLocale("fr_FR");
  // Copies made from a dictionary built with true share one table. Entries set or removed through
  // either copy are seen through the other, and both report the same Count.
  LoquaryDictionary copy(*original);
  EXPECT_EQ(translate(copy, "/One=x"), u"one");
  EXPECT_EQ(text(copy.Locale()), u"fr_FR");
  copy.SetEntry("/Two", v.data(), 3, nullptr, 0);
  EXPECT_TRUE(original->Contains("/Two")) << "added through the copy, found through the original";
  original->RemoveEntry("/One");
  EXPECT_FALSE(copy.Contains("/One"));
  EXPECT_EQ(original->Count(), 1);
  EXPECT_EQ(copy.Count(), 1);
  // The table outlives the dictionary it was made for.
  original.reset();
  EXPECT_EQ(translate(copy, "/Two=x"), u"one");

  // Assignment shares too, and keeps a current dictionary current.
  LoquaryDictionary target;
  // target is current, and after the assignment it shares copy's table. The empty dictionary falls
  // back to it and so sees "/Three", even though that entry was added through copy afterwards.
  target.MakeCurrent();
  target = copy;
  const LoquaryDictionary empty;
  EXPECT_EQ(translate(empty, "/Two=x"), u"one");
  copy.SetEntry("/Three", v.data(), 3, nullptr, 0);
  EXPECT_EQ(translate(empty, "/Three=x"), u"one");
  // Self-assignment must leave the shared table in place.
  target = target;
  EXPECT_EQ(translate(target, "/Two=x"), u"one");
}

// Four threads each create and drop 2000 copies and assigned copies of one table at the same time.
// The original must still hold its single entry once every thread has been joined.
TEST(Copy, CopiesOfOneTableComeAndGoOnSeveralThreads) {
  LoquaryDictionary shared(true);
  const std::u16string v = u"one";
  shared.SetEntry("/One", v.data(), 3, nullptr, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 2000; ++i) {
        LoquaryDictionary copy(shared);
        LoquaryDictionary assigned;
        assigned = copy;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(translate(shared, "/One=x"), u"one");
  EXPECT_EQ(shared.Count(), 1);
}

// On an empty hash form, Next keeps returning false and Rewind is refused. After a pass ends, the
// next call to Next starts a new pass.
TEST(Iterate, HashFormVisitsEveryEntryOncePerPass) {
  LoquaryDictionary d;
  EXPECT_FALSE(d.Next());
  EXPECT_FALSE(d.Next());
  EXPECT_FALSE(d.Rewind());  // hash form cannot rewind

  loadStream(d, utf16File(u"/A=1\n/B=2\n/C=3\n"));
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> keys;
    while (d.Next()) {
      char key[16];
      ASSERT_TRUE(d.CurrentKey(key, sizeof key, true));
      keys.push_back(key);
    }
    // The hash form visits entries in bucket order, not load order, so the keys are sorted before
    // comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"/A", "/B", "/C"}));
  }
  // Once a pass has ended there is no current entry. CurrentKey succeeds and writes an empty
  // string, and CurrentKeyBytes returns null.
  char key[4] = "zzz";
  EXPECT_TRUE(d.CurrentKey(key, sizeof key, false));  // no current entry: empty
  EXPECT_STREQ(key, "");
  EXPECT_EQ(d.CurrentKeyBytes(), nullptr);
}

TEST(Iterate, CurrentKeyThatDoesNotFit) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/Long/Key=1\n"));
  ASSERT_TRUE(d.Next());
  char buffer[4] = "zzz";
  // The last argument chooses how a key that does not fit is reported. With false, CurrentKey
  // returns false and leaves the buffer alone; with true, it throws kBufferTooSmall.
  EXPECT_FALSE(d.CurrentKey(buffer, 0, false));
  EXPECT_STREQ(buffer, "zzz");
  try {
    d.CurrentKey(buffer, 0, true);
    ADD_FAILURE() << "no exception";
  } catch (const KlErrException& e) {
    EXPECT_EQ(e.Code(), KlErrException::kBufferTooSmall);
  }
  // With room for 3 characters, the 9-character key "/Long/Key" still does not fit. CurrentKey
  // returns false and leaves the buffer empty.
  EXPECT_FALSE(d.CurrentKey(buffer, sizeof buffer, false));
  EXPECT_STREQ(buffer, "");
}

TEST(Iterate, ReplacingTheCurrentEntryRestartsTheIteration) {
  LoquaryDictionary d;
  loadStream(d, utf16File(u"/A=1\n"));
  ASSERT_TRUE(d.Next());
  // Reloading replaces the entry the iterator stands on, so there is no current key until Next
  // starts the iteration over.
  loadStream(d, utf16File(u"/A=2\n"));  // the entry the iterator stood on is gone
  char key[8] = "zzz";
  EXPECT_TRUE(d.CurrentKey(key, sizeof key, true));
  EXPECT_STREQ(key, "");
  ASSERT_TRUE(d.Next());
  EXPECT_TRUE(d.CurrentKey(key, sizeof key, true));
  EXPECT_STREQ(key, "/A");
}

TEST(Iterate, ByteRunFormSkipsDeletedItems) {
  LoquaryDictionary d(true);
  const std::u16string v = u"v";
  for (const char* k : {"/0", "/1", "/2"}) d.SetEntry(k, v.data(), 1, nullptr, 0);
  // Removing item 0 deletes "/0", so the first call to Next lands on "/1".
  ASSERT_EQ(d.RemoveItem(0), 0);
  ASSERT_TRUE(d.Next());
  // CurrentKeyBytes returns an array that the caller must free with delete[].
  std::unique_ptr<char[]> key(d.CurrentKeyBytes());
  EXPECT_STREQ(key.get(), "/1");
  // The item the iterator stands on is deleted: no key, reported as empty.
  ASSERT_EQ(d.RemoveEntry("/1"), 1);
  char buffer[8] = "zzz";
  EXPECT_TRUE(d.CurrentKey(buffer, sizeof buffer, true));
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(d.CurrentKeyBytes(), nullptr);
  ASSERT_TRUE(d.Next());
  EXPECT_TRUE(d.CurrentKey(buffer, sizeof buffer, true));
  EXPECT_STREQ(buffer, "/2");
  EXPECT_FALSE(d.Next());
  // The byte-run form can rewind, and after a rewind Next again skips the deleted "/0" and "/1".
  EXPECT_TRUE(d.Rewind());
  ASSERT_TRUE(d.Next());
  EXPECT_TRUE(d.CurrentKey(buffer, sizeof buffer, true));
  EXPECT_STREQ(buffer, "/2");
}

TEST(Items, ByteRunOperationsAndFallBack) {
  LoquaryDictionary d(true);
  const std::u16string one = u"one";
  const std::u16string note = u"note";
  // SetEntry returns the new item's index and ignores the request's default. It returns -1 for a
  // malformed prefix or an empty key.
  EXPECT_EQ(d.SetEntry("$$$/One=ignored default", one.data(), 3, note.data(), 4), 0);
  EXPECT_EQ(d.SetEntry("$$/Bad", one.data(), 3, nullptr, 0), -1);
  EXPECT_EQ(d.SetEntry("$$$=no key", one.data(), 3, nullptr, 0), -1);
  EXPECT_EQ(d.FindItem("$$$/One=x"), 0);
  EXPECT_EQ(d.FindItem("/None"), -1);
  EXPECT_TRUE(d.IsItemLive(0));
  // IsItemLive is false for indices out of range, negative ones included. ItemKey returns null for
  // those same indices.
  EXPECT_FALSE(d.IsItemLive(1));
  EXPECT_FALSE(d.IsItemLive(-1));
  EXPECT_EQ(text(d.ItemValue(0)), u"one");
  EXPECT_EQ(text(d.EntryExtra("/One")), u"note");
  EXPECT_EQ(text(d.ItemExtra(0)), u"note");
  std::unique_ptr<char[]> key(d.ItemKey(0));
  EXPECT_STREQ(key.get(), "/One");
  EXPECT_EQ(d.ItemKey(5), nullptr);
  EXPECT_EQ(d.ItemKey(-1), nullptr);

  // A hash form has no items. Its item queries return -1, null or an empty text, except that
  // ItemValue falls through to the current dictionary's item. ItemExtra does not fall through.
  const LoquaryDictionary hash;
  EXPECT_EQ(hash.FindItem("/One"), -1);
  EXPECT_EQ(hash.ItemKey(0), nullptr);
  EXPECT_TRUE(text(hash.ItemValue(0)).empty());
  d.MakeCurrent();
  EXPECT_EQ(text(hash.ItemValue(0)), u"one");  // the current dictionary's item
  EXPECT_TRUE(text(hash.ItemExtra(0)).empty());

  // The first removal returns index 0. Removing the same key again, or removing the deleted item
  // by index, returns -1.
  EXPECT_EQ(d.RemoveEntry("/One"), 0);
  EXPECT_EQ(d.RemoveEntry("/One"), -1);
  EXPECT_EQ(d.RemoveItem(0), -1);
  // A deleted item that is still within range yields an empty key, not null.
  std::unique_ptr<char[]> deletedKey(d.ItemKey(0));
  EXPECT_STREQ(deletedKey.get(), "");
  EXPECT_TRUE(text(hash.ItemValue(0)).empty());
  EXPECT_EQ(d.Count(), 0);
}

// The locale is stored only by the byte-run form. Setting it on the hash form has no effect.
TEST(Items, LocaleBelongsToTheByteRunForm) {
  LoquaryDictionary hash;
  hash.SetLocale("de_DE");
  EXPECT_TRUE(text(hash.Locale()).empty());
  LoquaryDictionary byteRun(true);
  byteRun.SetLocale("");
  EXPECT_TRUE(text(byteRun.Locale()).empty());
  byteRun.SetLocale("de_DE");
  EXPECT_EQ(text(byteRun.Locale()), u"de_DE");
}

// A stream counts as loaded even when it is empty or holds a single byte. A buffer counts as
// loaded only when it holds good lines, and a malformed line leaves either source unloaded.
TEST(Load, LoadedFlag) {
  struct Case {
    const char* name;
    std::string bytes;
    bool fromBuffer;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"empty stream", "", false, true},
      {"empty buffer", "", true, false},
      {"one byte in a stream", "x", false, true},
      {"one byte in a buffer", "x", true, false},
      {"malformed line", "$$/A=x\n", false, false},
      {"malformed line in a buffer", "$$/A=x\n/B=y\n", true, false},
      {"good lines", "/A=x\n", true, true},
  };
  for (const Case& c : cases) {
    LoquaryDictionary d;
    if (c.fromBuffer) {
      d.LoadFromBuffer(c.bytes.data(), c.bytes.size());
    } else {
      loadStream(d, c.bytes);
    }
    EXPECT_EQ(d.IsLoaded(), c.loaded) << c.name;
  }
  LoquaryDictionary d;
  // A null buffer leaves the dictionary unloaded, even when a nonzero length is given.
  d.LoadFromBuffer(nullptr, 10);
  EXPECT_FALSE(d.IsLoaded());
  // A one-byte stream is a one-byte line.
  LoquaryDictionary single;
  loadStream(single, "x");
  EXPECT_EQ(single.Count(), 1);
}

// A stream that has already failed yields no lines, yet the dictionary still counts as loaded.
TEST(Load, AFailedStreamEndsTheInput) {
  std::istringstream in("/A=x\n");
  in.setstate(std::ios::failbit);
  LoquaryDictionary d;
  d.Load(in);
  EXPECT_EQ(d.Count(), 0);
  EXPECT_TRUE(d.IsLoaded());

  std::istringstream throwing("/A=x\n/B=y\n");
  // With exceptions enabled, reaching the end of the stream throws inside Load. Load still returns
  // normally and keeps both lines it read.
  throwing.exceptions(std::ios::failbit | std::ios::eofbit);
  LoquaryDictionary e;
  e.Load(throwing);
  EXPECT_EQ(e.Count(), 2);
}
