// Tables sized from what a dictionary holds: the bucket index of a block read
// in place, the bucket lists of a table's own arrays and the hash form's
// chains, from no entry to every bucket in use and grown by later additions
// and loads; and the checks made at load over every item, wherever in the
// block the bad field stands.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/bucket_index.h"
#include "dictionary/byte_io.h"
#include "dictionary/dictionary_impl.h"
#include "dictionary/in_place_block.h"
#include "dictionary_test_support.h"
#include "support/little_endian.h"
#include "support/temp_world.h"

using dicttest::text;
using vandrel_private::BucketIndex;
using vandrel_private::DictionaryImpl;
using vandrel_private::HashKeyBytes;

namespace {

using testsupport::setLittleEndian;

std::string request(const std::string& key) { return "$$$" + key + "=absent"; }

std::u16string valueOf(const std::string& key, int generation = 0) {
  std::u16string value = u"v";
  value.append(key.begin(), key.end());
  value.append(static_cast<size_t>(generation), u'+');
  return value;
}

// Keys "/k<n>" whose bucket passes `wanted`, `count` of them; with
// `distinct`, no two in one bucket.
std::vector<std::string> keysWhere(const std::function<bool(uint32_t)>& wanted, size_t count, bool distinct = false) {
  std::vector<std::string> keys;
  std::set<uint32_t> buckets;
  for (int i = 0; keys.size() < count && i < 10000000; ++i) {
    const std::string key = "/k" + std::to_string(i);
    const uint32_t bucket = HashKeyBytes(key);
    if (wanted(bucket) && (!distinct || buckets.insert(bucket).second)) keys.push_back(key);
  }
  return keys;
}

// One key for every bucket there is.
std::vector<std::string> oneKeyPerBucket() {
  std::vector<std::string> keys(vandrel_private::kBucketCount);
  size_t found = 0;
  for (int i = 0; found < keys.size(); ++i) {
    const std::string key = "/k" + std::to_string(i);
    std::string& slot = keys[HashKeyBytes(key)];
    if (slot.empty()) {
      slot = key;
      ++found;
    }
  }
  return keys;
}

std::vector<std::string> numberedKeys(int count, int from = 0) {
  std::vector<std::string> keys;
  for (int i = from; i < from + count; ++i) {
    keys.push_back("/Group" + std::to_string(i % 13) + "/Key" + std::to_string(i));
  }
  return keys;
}

void add(DictionaryImpl& d, const std::vector<std::string>& keys, int generation = 0) {
  for (const std::string& key : keys) {
    const std::u16string value = valueOf(key, generation);
    ASSERT_GE(d.SetEntry(request(key).c_str(), value.data(), static_cast<int>(value.size()), nullptr, 0), 0);
  }
}

std::string binaryOf(const std::vector<std::string>& keys, int generation = 0) {
  DictionaryImpl d(true);
  add(d, keys, generation);
  std::ostringstream out;
  d.Write(out, 0, nullptr, 1, 0);
  return out.str();
}

// Where the block of a binary file written by the library starts.
size_t blockStart(const std::string& file) {
  const size_t localeAt = 21 + 3 + 1;  // magic, version and encoding, flag byte
  uint32_t localeLength;
  std::memcpy(&localeLength, file.data() + localeAt, 4);
  return localeAt + 4 + localeLength;
}

vandrel_private::BlockLayout layoutOf(const std::string& file) {
  const size_t start = blockStart(file);
  vandrel_private::ByteReader r(reinterpret_cast<const uint8_t*>(file.data()) + start, file.size() - start);
  vandrel_private::BlockLayout layout;
  EXPECT_TRUE(vandrel_private::ParseBlockLayout(r, false, layout));
  return layout;
}

// Where a field of the parsed block lies in the file.
size_t at(const std::string& file, const uint8_t* field) {
  return static_cast<size_t>(field - reinterpret_cast<const uint8_t*>(file.data()));
}

// The same bytes loaded from a stream, from a buffer and from a file.
std::vector<std::pair<std::string, std::unique_ptr<DictionaryImpl>>> loadedEachWay(const std::string& bytes,
                                                                                   testsupport::TempWorld& world) {
  std::vector<std::pair<std::string, std::unique_ptr<DictionaryImpl>>> loaded;
  loaded.emplace_back("stream", std::make_unique<DictionaryImpl>());
  std::istringstream in(bytes);
  loaded.back().second->Load(in);
  loaded.emplace_back("buffer", std::make_unique<DictionaryImpl>());
  loaded.back().second->LoadFromBuffer(bytes.data(), bytes.size());
  const std::string path = world.path("loquary.dct");
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  loaded.emplace_back("file", std::make_unique<DictionaryImpl>());
  loaded.back().second->LoadFile(path.c_str());
  return loaded;
}

// Every key answers its own text (each asked three times, in turn, so that a
// bucket is searched before and after its keys are digested) and no absent
// key is found.
void expectAnswers(const DictionaryImpl& d, const std::vector<std::string>& keys,
                   const std::vector<std::string>& absent, int generation = 0) {
  for (const std::string& key : absent) EXPECT_EQ(d.FindItem(request(key).c_str()), -1) << key;
  for (int pass = 0; pass < 3; ++pass) {
    for (const std::string& key : keys) {
      EXPECT_EQ(text(d.Translate(request(key).c_str(), nullptr)), valueOf(key, generation)) << key << " pass " << pass;
    }
    for (const std::string& key : absent) {
      EXPECT_EQ(text(d.Translate(request(key).c_str(), nullptr)), u"absent") << key << " pass " << pass;
    }
  }
}

// The bucket ids of a written block: strictly ascending, as the format has them.
void expectAscendingBuckets(const std::string& file) {
  const vandrel_private::BlockLayout l = layoutOf(file);
  for (uint32_t j = 1; j < l.bucketRecords; ++j) {
    EXPECT_LT(l.U16(l.bucketIds, j - 1), l.U16(l.bucketIds, j)) << "record " << j;
  }
}

}  // namespace

TEST(BucketIndex, FindsWhatItHoldsWhereverIdsMeet) {
  struct Case {
    const char* name;
    std::vector<uint32_t> ids;
  };
  std::vector<uint32_t> every;
  for (uint32_t id = vandrel_private::kBucketCount; id-- > 0;) every.push_back(id);
  const std::vector<Case> cases = {
      {"none", {}},
      {"one", {1020}},
      {"three in one home, running past the last slot", {3, 7, 11}},
      {"runs that meet", {1, 5, 2, 9, 6}},
      {"ids a file chose to collide", {0, 64, 128, 192, 256, 320, 384, 448, 512, 576, 640, 704, 768, 832, 896, 960}},
      {"every id", every},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::set<uint32_t> held(c.ids.begin(), c.ids.end());
    BucketIndex built;
    ASSERT_TRUE(built.Build(c.ids.size(), [&](size_t j) { return c.ids[j]; }));
    BucketIndex grown;  // one id at a time, from no room at all
    for (size_t j = 0; j < c.ids.size(); ++j) {
      ASSERT_TRUE(grown.Insert(c.ids[j], static_cast<uint32_t>(j)));
      EXPECT_FALSE(grown.Insert(c.ids[j], 7)) << "a second insertion of " << c.ids[j];
    }
    for (const BucketIndex* index : {&built, &grown}) {
      EXPECT_EQ(index->Size(), c.ids.size());
      for (size_t j = 0; j < c.ids.size(); ++j) EXPECT_EQ(index->Find(c.ids[j]), j) << c.ids[j];
      for (uint32_t id = 0; id < vandrel_private::kBucketCount; ++id) {
        if (held.count(id) == 0) {
          EXPECT_EQ(index->Find(id), BucketIndex::kNone) << id;
        }
      }
    }
  }
  BucketIndex repeated;
  const std::vector<uint32_t> twice = {5, 9, 5};
  EXPECT_FALSE(repeated.Build(twice.size(), [&](size_t j) { return twice[j]; }));
}

// A block read in place finds its records through an index sized from them:
// one record, a few whose ids share a home in the small index, every bucket,
// and buckets that list many items.
TEST(TableSize, BlocksReadInPlaceFromOneRecordToEveryBucket) {
  testsupport::TempWorld world;
  struct Case {
    const char* name;
    std::vector<std::string> keys;
    std::vector<std::string> absent;
  };
  const auto homeOf4 = [](uint32_t home) { return [home](uint32_t b) { return b % 4 == home; }; };
  const std::vector<std::string> wrapping = keysWhere(homeOf4(3), 6, true);
  const std::vector<Case> cases = {
      {"one item", {"/LauncherUtils/OK"}, {"/LauncherUtils/Cancel", "/k1", ""}},
      // Three records in four slots, all at home in the last one: they run
      // past it to the first ones; absent keys probe through them.
      {"three records in one home",
       {wrapping[0], wrapping[1], wrapping[2]},
       {wrapping[3], wrapping[4], wrapping[5], keysWhere(homeOf4(2), 1)[0]}},
      {"every bucket", oneKeyPerBucket(), {"/absent", "/k-1"}},
      {"many items per bucket", numberedKeys(3000), numberedKeys(50, 3000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = binaryOf(c.keys);
    for (auto& [how, d] : loadedEachWay(file, world)) {
      SCOPED_TRACE(how);
      EXPECT_TRUE(d->loadedOk);
      EXPECT_TRUE(d->Table().InPlace());
      EXPECT_EQ(d->Count(), static_cast<int>(c.keys.size()));
      expectAnswers(*d, c.keys, c.absent);
      // The same table in its own arrays answers the same.
      const std::u16string same = valueOf(c.keys[0]);
      d->SetEntry(request(c.keys[0]).c_str(), same.data(), static_cast<int>(same.size()), nullptr, 0);
      EXPECT_FALSE(d->Table().InPlace());
      expectAnswers(*d, c.keys, c.absent);
    }
  }
}

TEST(TableSize, TablesGrowFromNoEntryToManyByAdditions) {
  DictionaryImpl d(true);
  std::vector<std::string> keys;
  const std::vector<std::string> all = numberedKeys(3000);
  for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{5}, size_t{100}, size_t{1021}, size_t{3000}}) {
    SCOPED_TRACE(size);
    const std::vector<std::string> more(all.begin() + static_cast<long>(keys.size()),
                                        all.begin() + static_cast<long>(size));
    add(d, more);
    keys.insert(keys.end(), more.begin(), more.end());
    EXPECT_EQ(d.Count(), static_cast<int>(size));
    expectAnswers(d, keys, {"/absent", all.back() + "x"});

    std::ostringstream out;
    ASSERT_GT(d.Write(out, 0, nullptr, 1, 0), 0);
    expectAscendingBuckets(out.str());
    DictionaryImpl reread;
    std::istringstream in(out.str());
    reread.Load(in);
    EXPECT_TRUE(reread.loadedOk);
    EXPECT_EQ(reread.Count(), static_cast<int>(size));
    expectAnswers(reread, keys, {"/absent"});
  }
}

// Later loads into a table read in place take it into its own arrays, whose
// bucket lists then grow from one bucket to all of them.
TEST(TableSize, LaterLoadsGrowATableFromOneEntry) {
  const std::vector<std::string> many = numberedKeys(3000);
  DictionaryImpl d;
  std::istringstream first(binaryOf({many[7]}));
  d.Load(first);
  ASSERT_TRUE(d.Table().InPlace());
  expectAnswers(d, {many[7]}, {many[8]});

  std::istringstream second(binaryOf(many, 1));  // repeats the first key: merged
  d.Load(second);
  EXPECT_TRUE(d.loadedOk);
  EXPECT_EQ(d.Count(), 3000);
  expectAnswers(d, many, {"/absent"}, 1);
  EXPECT_EQ(d.FindItem(request(many[7]).c_str()), 0);

  const std::vector<std::string> newer = numberedKeys(20, 2990);  // ten old, ten new
  std::istringstream third(binaryOf(newer, 2));
  d.Load(third);
  EXPECT_EQ(d.Count(), 3010);
  expectAnswers(d, newer, {}, 2);
  expectAnswers(d, {many[0], many[2989]}, {}, 1);
}

// The hash form makes its chains with its first entry: everything works on
// a dictionary that never held one, and on copies made before and after.
TEST(TableSize, HashFormWithoutAndWithChains) {
  DictionaryImpl empty;
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_FALSE(empty.Next());
  EXPECT_FALSE(empty.Next());
  char key[8] = "x";
  EXPECT_TRUE(empty.CurrentKey(key, sizeof key, true));
  EXPECT_STREQ(key, "");
  EXPECT_EQ(text(empty.Translate("$$$/A=a", nullptr)), u"a");
  for (const int mode : {0, 2}) {
    std::ostringstream out;
    EXPECT_GT(empty.Write(out, mode, nullptr, 1, 0), 0);
    DictionaryImpl reread;
    std::istringstream in(out.str());
    reread.Load(in);
    EXPECT_TRUE(reread.loadedOk) << mode;
    EXPECT_EQ(reread.Count(), 0) << mode;
  }

  DictionaryImpl copyOfEmpty(empty);
  std::u16string lines;
  for (const std::string& k : numberedKeys(2000)) {
    const std::u16string v = valueOf(k);
    lines += u"\"" + std::u16string(k.begin(), k.end()) + u"=" + v + u"\"\r\n";
  }
  std::istringstream one(dicttest::utf16File(u"\"/Group0/Key0=" + valueOf("/Group0/Key0") + u"\"\r\n"));
  copyOfEmpty.Load(one);
  EXPECT_EQ(copyOfEmpty.Count(), 1);
  std::istringstream all(dicttest::utf16File(lines));
  copyOfEmpty.Load(all);
  EXPECT_EQ(copyOfEmpty.Count(), 2000);
  expectAnswers(copyOfEmpty, numberedKeys(2000), {"/absent"});
  EXPECT_EQ(empty.Count(), 0);

  DictionaryImpl copyOfFull(copyOfEmpty);
  copyOfFull = empty;  // a copy of the empty dictionary holds nothing
  EXPECT_EQ(copyOfFull.Count(), 0);
  EXPECT_FALSE(copyOfFull.Next());
  copyOfFull = copyOfEmpty;
  expectAnswers(copyOfFull, numberedKeys(2000), {"/absent"});
  int visited = 0;
  while (copyOfFull.Next()) ++visited;
  EXPECT_EQ(visited, 2000);
}

// Every run of every item is checked at load, whatever its place in the
// block: the first items, the last ones and those in between.
TEST(TableSize, AFieldOutsideItsAreaIsFoundWhereverItStands) {
  testsupport::TempWorld world;
  const std::vector<std::string> keys = numberedKeys(100);
  const std::string good = binaryOf(keys);
  const vandrel_private::BlockLayout l = layoutOf(good);
  ASSERT_EQ(l.count, 100u);
  ASSERT_GT(l.bucketRecords, 16u);

  struct Field {
    const char* name;
    std::function<void(std::string&, uint32_t)> damage;  // item, record or list position
    uint32_t positions;
  };
  // Sets the field at a position of one of the block's arrays.
  const auto set32 = [&good](const uint8_t* array, uint32_t value) {
    return [&good, array, value](std::string& f, uint32_t i) { setLittleEndian(f, at(good, array) + 4 * i, value, 4); };
  };
  const auto set16 = [&good](const uint8_t* array, uint16_t value) {
    return [&good, array, value](std::string& f, uint32_t i) { setLittleEndian(f, at(good, array) + 2 * i, value, 2); };
  };
  const std::vector<Field> fields = {
      {"key offset", set32(l.keyOffsets, l.keyBytes), l.count},
      {"key length", set16(l.keyLengths, 0xFFFF), l.count},
      {"value offset", set32(l.valueOffsets, l.valueBytes - 1), l.count},
      {"value length", set16(l.valueLengths, 0xFFFE), l.count},
      {"offset that wraps", set32(l.valueOffsets, 0xFFFFFFF0), l.count},
      {"bucket item past the count", set32(l.bucketItems, 100), static_cast<uint32_t>(l.bucketItemCount)},
      {"bucket id 1021", set16(l.bucketIds, 1021), l.bucketRecords},
  };

  for (const Field& field : fields) {
    for (const uint32_t position : {0u, 1u, 7u, 8u, 15u, 16u, 31u, 33u, field.positions - 5, field.positions - 1}) {
      SCOPED_TRACE(std::string(field.name) + " at " + std::to_string(position));
      std::string bad = good;
      field.damage(bad, position);
      for (auto& [how, d] : loadedEachWay(bad, world)) {
        EXPECT_FALSE(d->loadedOk) << how;
        EXPECT_EQ(d->Count(), 0) << how;
        EXPECT_EQ(d->FindItem(request(keys[0]).c_str()), -1) << how;
      }
    }
  }

  // An empty run is never read, so its offset is not checked: a deleted
  // item may point anywhere.
  for (const uint32_t item : {0u, 16u, 99u}) {
    SCOPED_TRACE(item);
    std::string deleted = good;
    setLittleEndian(deleted, at(good, l.keyLengths) + 2 * item, 0, 2);
    setLittleEndian(deleted, at(good, l.keyOffsets) + 4 * item, 0xFFFFFFFF, 4);
    setLittleEndian(deleted, at(good, l.valueLengths) + 2 * item, 0, 2);
    setLittleEndian(deleted, at(good, l.valueOffsets) + 4 * item, 0xFFFFFFFF, 4);
    for (auto& [how, d] : loadedEachWay(deleted, world)) {
      EXPECT_TRUE(d->loadedOk) << how;
      EXPECT_EQ(d->Count(), 99) << how;
      EXPECT_EQ(d->FindItem(request(keys[item]).c_str()), -1) << how;
      EXPECT_EQ(text(d->Translate(request(keys[(item + 1) % 100]).c_str(), nullptr)), valueOf(keys[(item + 1) % 100]));
    }
  }
}

// Counts in the block's header that do not match what follows: the load
// takes nothing, except for the live count, which is counted, not read.
TEST(TableSize, CountsInTheHeaderThatLie) {
  testsupport::TempWorld world;
  const std::vector<std::string> keys = numberedKeys(40);
  const std::string good = binaryOf(keys);
  const vandrel_private::BlockLayout l = layoutOf(good);
  const size_t block = blockStart(good);
  const size_t countAt = block + 4 + 1;
  const size_t liveAt = countAt + 4;
  const size_t recordsAt = liveAt + 4;

  struct Case {
    const char* name;
    std::function<void(std::string&)> lie;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"count one more", [&](std::string& f) { setLittleEndian(f, countAt, l.count + 1, 4); }, false},
      {"count one less", [&](std::string& f) { setLittleEndian(f, countAt, l.count - 1, 4); }, false},
      {"count 0 with items listed", [&](std::string& f) { setLittleEndian(f, countAt, 0, 4); }, false},
      {"one record more", [&](std::string& f) { setLittleEndian(f, recordsAt, l.bucketRecords + 1, 4); }, false},
      {"one record less", [&](std::string& f) { setLittleEndian(f, recordsAt, l.bucketRecords - 1, 4); }, false},
      {"first record lists one more",
       [&](std::string& f) { setLittleEndian(f, at(good, l.bucketCounts), l.U32(l.bucketCounts, 0) + 1, 4); }, false},
      {"last record lists one less",
       [&](std::string& f) {
         const uint32_t last = l.bucketRecords - 1;
         setLittleEndian(f, at(good, l.bucketCounts) + 4 * last, l.U32(l.bucketCounts, last) - 1, 4);
       },
       false},
      {"live 0", [&](std::string& f) { setLittleEndian(f, liveAt, 0, 4); }, true},
      {"live more than the count", [&](std::string& f) { setLittleEndian(f, liveAt, l.count + 7, 4); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string lying = good;
    c.lie(lying);
    for (auto& [how, d] : loadedEachWay(lying, world)) {
      EXPECT_EQ(d->loadedOk, c.loads) << how;
      if (c.loads) {
        EXPECT_EQ(d->Count(), 40) << how;
        expectAnswers(*d, keys, {"/absent"});
      } else {
        EXPECT_EQ(d->Count(), 0) << how;
      }
    }
  }
}

// Blocks of no item and of one: no item loads nothing and counts as loaded.
TEST(TableSize, BlocksOfNoItemAndOfOne) {
  testsupport::TempWorld world;
  const std::string none = binaryOf({});
  ASSERT_EQ(layoutOf(none).count, 0u);
  for (auto& [how, d] : loadedEachWay(none, world)) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(d->loadedOk);
    EXPECT_TRUE(d->ByteRunForm());
    EXPECT_EQ(d->Count(), 0);
    EXPECT_FALSE(d->Next());
    expectAnswers(*d, {}, {"/absent", "/k1"});
    add(*d, {"/after"});
    expectAnswers(*d, {"/after"}, {"/absent"});
  }
  const std::string one = binaryOf({"/only"});
  for (auto& [how, d] : loadedEachWay(one, world)) {
    SCOPED_TRACE(how);
    EXPECT_TRUE(d->Table().InPlace());
    EXPECT_EQ(d->Count(), 1);
    expectAnswers(*d, {"/only"}, {"/absent", "/onlx"});
  }
}

// Keys of one bucket, looked up again and again in turn, with absent keys
// of the same bucket and length among them; a copy of the table made after
// lookups answers the same.
TEST(TableSize, RepeatedLookupsInOneBucket) {
  const uint32_t bucket = HashKeyBytes(std::string("/k0"));
  const std::vector<std::string> sameBucket = keysWhere([&](uint32_t b) { return b == bucket; }, 8);
  ASSERT_EQ(sameBucket.size(), 8u);
  const std::vector<std::string> present(sameBucket.begin(), sameBucket.begin() + 5);
  const std::vector<std::string> absent(sameBucket.begin() + 5, sameBucket.end());
  DictionaryImpl d;
  std::istringstream in(binaryOf(present));
  d.Load(in);
  ASSERT_TRUE(d.Table().InPlace());
  expectAnswers(d, present, absent);
  vandrel_private::FastArray copy(d.Table());
  for (const std::string& key : present) {
    const int item = copy.Find(key.data(), key.size());
    ASSERT_GE(item, 0) << key;
    EXPECT_EQ(text(copy.ItemValue(static_cast<uint32_t>(item))), valueOf(key));
  }
  for (const std::string& key : absent) EXPECT_EQ(copy.Find(key.data(), key.size()), -1) << key;
}
