// Binary dictionaries whose block is read where it lies (from a stream's
// bytes, a buffer's copy or a mapped file) against the same block copied
// into the table's own arrays: every answer and every written byte agree,
// and a mapped file that changes underneath never ends the process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/dictionary_impl.h"
#include "dictionary_test_support.h"
#include "support/fifo_watchdog.h"
#include "support/temp_world.h"

using dicttest::Bytes;
using dicttest::text;
using vandrel_private::DictionaryImpl;

namespace {

std::string request(const std::string& key, const std::string& fallback = "none") {
  return "$$$" + key + "=" + fallback;
}

// A byte-run dictionary with what a table can hold: many items over several
// blocks, extra texts, a deleted item, a value replaced by a longer one.
std::string richDictionary(int byteOrder) {
  DictionaryImpl d(true);
  for (int i = 0; i < 250; ++i) {
    const std::string key = "/Group" + std::to_string(i % 7) + "/Key" + std::to_string(i);
    const std::u16string value = u"Text " + std::u16string(i % 5 + 1, u'\u00e9');
    const std::u16string extra = u"Note";
    d.SetEntry(request(key).c_str(), value.data(), static_cast<int>(value.size()), i % 3 == 0 ? extra.data() : nullptr,
               i % 3 == 0 ? 4 : 0);
  }
  d.RemoveEntry(request("/Group5/Key5").c_str());
  const std::u16string longer = u"A much longer text than before";
  d.SetEntry(request("/Group0/Key7").c_str(), longer.data(), static_cast<int>(longer.size()), nullptr, 0);
  d.SetLocale("de_DE");
  std::ostringstream out;
  d.Write(out, 0, nullptr, byteOrder, 0);
  return out.str();
}

// A big-endian block laid out by hand with value runs of odd length and
// offset, which no writer makes: units are swapped in pairs counted from the
// start of the area.
std::string oddBigEndianBlock() {
  Bytes b(true);
  b.raw("Loquary Binary Format").u8(2).u8(1).u8(0).u8(1);
  b.u32(2).raw("xx");
  b.u32(0).u8('Y').u32(2).u32(2).u32(2).u32(2).u32(5);
  b.u32s({0, 1}).u16s({1, 1});
  b.u32s({0, 3}).u16s({3, 2});
  b.raw("ab");
  b.u8(0x00).u8(0x41).u8(0x00).u8(0x42).u8(0x43);
  b.u16s({97, 98}).u32s({1, 1}).u32s({0, 1});
  b.u32(0);
  return b.str();
}

std::string hashFormWritten() {
  vandrel::LoquaryDictionary d;
  dicttest::loadStream(d, dicttest::utf16File(u"\"/A/one=Eins\"\r\n\"/A/two=Zwei\"\r\n\"/B/three=\"\r\n"));
  return dicttest::written(d, 0);
}

std::string withoutKeys() {
  DictionaryImpl d(true);
  const std::u16string value = u"v";
  d.SetEntry("/k", value.data(), 1, nullptr, 0);
  std::ostringstream out;
  d.Write(out, 3, nullptr, 1, 0);
  return out.str();
}

std::u16string utf16(const vandrel::LoquaryString& s) { return text(s); }

std::string keyText(char* key) {
  if (key == nullptr) return "<null>";
  std::string k(key);
  delete[] key;
  return k;
}

// Everything a dictionary answers and writes, as one text.
std::string everything(DictionaryImpl& d, const std::vector<std::string>& keys) {
  std::ostringstream s;
  s << "loaded " << d.loadedOk << " byteRun " << d.ByteRunForm() << " count " << d.Count() << "\n";
  s << "locale " << dicttest::Bytes().units(utf16(d.Locale())).str() << "\n";
  for (int item = -1; item < static_cast<int>(d.Table().Total()) + 2; ++item) {
    s << item << " live " << d.IsItemLive(item) << " key " << keyText(d.ItemKey(item)) << " value "
      << Bytes().units(utf16(d.ItemValue(item))).str() << " extra " << Bytes().units(utf16(d.ItemExtra(item))).str()
      << "\n";
  }
  for (const std::string& key : keys) {
    s << key << " -> " << d.FindItem(request(key).c_str()) << " "
      << Bytes().units(utf16(d.Translate(request(key).c_str(), nullptr))).str() << " "
      << Bytes().units(utf16(d.EntryExtra(request(key).c_str()))).str() << "\n";
  }
  d.Rewind();
  while (d.Next()) {
    char buffer[64];
    d.CurrentKey(buffer, sizeof buffer, false);
    s << "next " << buffer << "\n";
  }
  for (const auto& [mode, order] : {std::pair{0, 1}, {0, 0}, {3, 1}, {2, 1}}) {
    std::ostringstream out;
    s << "write " << mode << "/" << order << " " << d.Write(out, mode, nullptr, order, 0) << " ";
    s << out.str() << "\n";
  }
  return s.str();
}

std::vector<std::string> probeKeys() {
  std::vector<std::string> keys = {"/A/one", "/A/two", "/B/three", "/k", "a", "b", "/Group5/Key5", "/Missing"};
  for (int i = 0; i < 250; i += 7) keys.push_back("/Group" + std::to_string(i % 7) + "/Key" + std::to_string(i));
  return keys;
}

// Makes the table take its block into its own arrays without changing what
// it holds: a value set to what it already is.
void copyIntoTable(DictionaryImpl& d) {
  d.Rewind();
  if (!d.Next()) return;
  char* key = d.CurrentKeyBytes();
  if (key == nullptr) return;
  const std::string k = keyText(key);
  const std::u16string value = utf16(d.Translate(request(k).c_str(), nullptr));
  d.SetEntry(request(k).c_str(), value.data(), static_cast<int>(value.size()), nullptr, 0);
}

struct Fixture {
  const char* name;
  std::string bytes;
  bool servedInPlace;
};

std::vector<Fixture> fixtures() {
  return {
      {"little-endian table", richDictionary(1), true},
      {"big-endian table", richDictionary(0), true},
      {"odd big-endian runs", oddBigEndianBlock(), true},
      {"hash form written", hashFormWritten(), true},
      {"without keys", withoutKeys(), false},
  };
}

}  // namespace

TEST(InPlaceLoad, AnswersAndWritesAsTheCopiedTable) {
  testsupport::TempWorld world;
  for (const Fixture& f : fixtures()) {
    SCOPED_TRACE(f.name);
    DictionaryImpl copied;
    std::istringstream in(f.bytes);
    copied.Load(in);
    copyIntoTable(copied);
    EXPECT_FALSE(copied.Table().InPlace());
    const std::string expected = everything(copied, probeKeys());

    DictionaryImpl streamed;
    std::istringstream again(f.bytes);
    streamed.Load(again);
    EXPECT_EQ(streamed.Table().InPlace(), f.servedInPlace);
    EXPECT_EQ(everything(streamed, probeKeys()), expected);

    DictionaryImpl buffered;
    buffered.LoadFromBuffer(f.bytes.data(), f.bytes.size());
    EXPECT_EQ(everything(buffered, probeKeys()), expected);

    const std::string path = world.path("loquary.dct");
    std::ofstream(path, std::ios::binary) << f.bytes;
    DictionaryImpl mapped;
    mapped.LoadFile(path.c_str());
    EXPECT_EQ(mapped.Table().InPlace(), f.servedInPlace);
    EXPECT_EQ(everything(mapped, probeKeys()), expected);
  }
}

TEST(InPlaceLoad, ChangesAndMergesCopyTheBlockFirst) {
  const std::string file = richDictionary(1);
  const std::u16string value = u"Neu";
  // Each change made once to a table read in place and once to a copied one.
  const std::vector<std::pair<const char*, void (*)(DictionaryImpl&)>> changes = {
      {"new key", [](DictionaryImpl& d) { d.SetEntry("/New/Key", u"Neu", 3, u"x", 1); }},
      {"replaced value", [](DictionaryImpl& d) { d.SetEntry(request("/Group1/Key1").c_str(), u"Neu", 3, nullptr, 0); }},
      {"removed entry", [](DictionaryImpl& d) { d.RemoveEntry(request("/Group3/Key3").c_str()); }},
      {"removed item", [](DictionaryImpl& d) { d.RemoveItem(0); }},
      {"merged again",
       [](DictionaryImpl& d) {
         std::istringstream in(richDictionary(0));
         d.Load(in);
       }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    DictionaryImpl copied;
    std::istringstream in(file);
    copied.Load(in);
    copyIntoTable(copied);
    change(copied);

    DictionaryImpl inPlace;
    std::istringstream again(file);
    inPlace.Load(again);
    ASSERT_TRUE(inPlace.Table().InPlace());
    change(inPlace);
    EXPECT_FALSE(inPlace.Table().InPlace());
    EXPECT_EQ(everything(inPlace, probeKeys()), everything(copied, probeKeys()));
  }
}

TEST(InPlaceLoad, CopiesShareTheBlockUntilOneChangesIt) {
  const std::string file = richDictionary(1);
  vandrel::LoquaryDictionary original;
  dicttest::loadStream(original, file);
  vandrel::LoquaryDictionary sharing(original);  // byte-run copies share the table
  EXPECT_EQ(original.SetEntry(request("/Group2/Key2").c_str(), u"Neu", 3, nullptr, 0), 2);
  EXPECT_EQ(dicttest::translate(sharing, request("/Group2/Key2").c_str()), u"Neu");

  // A copy of the table itself shares the block it reads in place; a change
  // to the copy takes a block of its own and leaves the original as it was.
  DictionaryImpl source;
  std::istringstream in(file);
  source.Load(in);
  vandrel_private::FastArray copy(source.Table());
  const int item = copy.Find("/Group4/Key4", 12);
  ASSERT_GE(item, 0);
  EXPECT_TRUE(copy.SetValue(u"Neu", 6, static_cast<uint32_t>(item)));
  EXPECT_EQ(text(copy.ItemValue(static_cast<uint32_t>(item))), u"Neu");
  EXPECT_EQ(utf16(source.Translate(request("/Group4/Key4").c_str(), nullptr)), u"Text \u00e9\u00e9\u00e9\u00e9\u00e9");
  EXPECT_TRUE(source.Table().InPlace());
}

TEST(InPlaceLoad, FilesThatCannotBeMappedAndEmptyOnes) {
  testsupport::TempWorld world;
  DictionaryImpl missing;
  missing.LoadFile(world.path("no-such.dct").c_str());
  EXPECT_FALSE(missing.loadedOk);

  const std::string empty = world.path("empty.dct");
  std::ofstream(empty, std::ios::binary).close();
  DictionaryImpl fromEmpty;
  fromEmpty.LoadFile(empty.c_str());
  EXPECT_TRUE(fromEmpty.loadedOk);
  EXPECT_EQ(fromEmpty.Count(), 0);

  const std::string textFile = world.path("text.dct");
  std::ofstream(textFile, std::ios::binary) << dicttest::utf16File(u"\"/LauncherUtils/OK=Ja\"\r\n");
  DictionaryImpl fromText;
  fromText.LoadFile(textFile.c_str());
  EXPECT_EQ(utf16(fromText.Translate("$$$/LauncherUtils/OK=OK", nullptr)), u"Ja");

  // Anything but a regular file is refused at once: a named pipe in the
  // dictionary's place would otherwise keep the load waiting for ever.
  const std::string pipe = world.path("pipe.dct");
  ASSERT_TRUE(testsupport::plantFifo(pipe));
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn(pipe, [&] {
    for (const std::string& path : {world.path(""), pipe, std::string("/dev/null")}) {
      DictionaryImpl d;
      d.LoadFile(path.c_str());
      EXPECT_FALSE(d.loadedOk) << path;
      EXPECT_EQ(d.Count(), 0) << path;
    }
  }));
}

// What a loaded dictionary answers when its file changes underneath. Renamed
// over: the old texts, exactly. Cut short or rewritten in place: whatever is
// left, but the process goes on, lookups, changes and writing included.
TEST(InPlaceLoad, AFileChangedWhileMappedNeverEndsTheProcess) {
  testsupport::TempWorld world;
  const std::string file = richDictionary(1);
  const std::vector<std::string> keys = probeKeys();
  enum class Change { RenamedOver, CutShort, CutToNothing, Rewritten };
  for (const Change change : {Change::RenamedOver, Change::CutShort, Change::CutToNothing, Change::Rewritten}) {
    SCOPED_TRACE(static_cast<int>(change));
    const std::string path = world.path("loquary.dct");
    std::filesystem::remove(path);
    std::ofstream(path, std::ios::binary) << file;
    DictionaryImpl d;
    d.LoadFile(path.c_str());
    ASSERT_TRUE(d.Table().InPlace());
    DictionaryImpl reference;
    std::istringstream in(file);
    reference.Load(in);
    const std::string before = everything(reference, keys);

    switch (change) {
      case Change::RenamedOver: {
        const std::string other = world.path("new.dct");
        std::ofstream(other, std::ios::binary) << richDictionary(0);
        std::filesystem::rename(other, path);
        break;
      }
      case Change::CutShort: std::filesystem::resize_file(path, 64); break;
      case Change::CutToNothing: std::filesystem::resize_file(path, 0); break;
      case Change::Rewritten: {
        // Same size, every byte 0xFF: offsets and lengths far outside.
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        out << std::string(file.size(), '\xFF');
        break;
      }
    }

    const std::string after = everything(d, keys);
    if (change == Change::RenamedOver) {
      EXPECT_EQ(after, before);
    }
    for (const std::string& key : keys) {
      const std::u16string answer = utf16(d.Translate(request(key, "fallback").c_str(), nullptr));
      const std::u16string old = utf16(reference.Translate(request(key, "fallback").c_str(), nullptr));
      if (change == Change::RenamedOver) {
        EXPECT_EQ(answer, old) << key;
      }
    }
    // Changing it copies what is left; writing works on that copy.
    d.SetEntry("/After/Change", u"ok", 2, nullptr, 0);
    EXPECT_EQ(utf16(d.Translate("$$$/After/Change=no", nullptr)), u"ok");
    std::ostringstream out;
    EXPECT_GT(d.Write(out, 0, nullptr, 1, 0), 0);
  }
}
