// End records that claim more entries than their directory holds, central
// directories damaged half-way, and lookups by name: each answered with work
// in proportion to the archive, counted in reads of its bytes (never timed).
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_world.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_fixture.h"
#include "zipreader/zip_source.h"

namespace {

using namespace ziptest;

class MemoryArchive {
 public:
  explicit MemoryArchive(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    handle_ = openZipArchive(bytes_.data(), unsigned(bytes_.size()), zipFromMemory);
  }
  ~MemoryArchive() {
    if (handle_) closeZipArchive(handle_);
  }
  ZipHandle* get() const { return handle_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
  ZipHandle* handle_ = nullptr;
};

// The reads an operation asks of the archive's bytes.
template <typename Work>
uint64_t readsOf(Work work) {
  const uint64_t before = zipSourceReadsOnThisThread();
  work();
  return zipSourceReadsOnThisThread() - before;
}

int countOf(ZipHandle* handle) {
  ZipEntry entry;
  return getZipEntry(handle, -1, entry) == zipresult::success ? entry.index : -1;
}

std::string dataOf(ZipHandle* handle, int index) {
  std::vector<char> buffer(4096);
  const zipResult result = extractZipEntry(handle, index, buffer.data(), unsigned(buffer.size()), zipFromMemory);
  if (result == zipresult::success) return std::string(buffer.data());
  std::string failure = "<";
  failure += std::to_string(result);
  failure += '>';
  return failure;
}

// An end record that claims more entries than the directory's bytes can
// hold is not believed: the entries that are there are listed, found and
// extracted, and asking for more costs nothing.
TEST(ZipDirectory, ACountTheDirectoryCannotHoldGivesTheEntriesThatAreThere) {
  testsupport::TempWorld world;
  const std::vector<Entry> entries = {Entry{"a.txt", "alpha"}, Entry{"b.txt", "beta"}, Entry{"c.txt", "gamma"}};
  const auto plain = archiveBytes(world.root(), entries);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"16-bit count 65,535", withEndCount(plain, 0xFFFF)},
      {"16-bit count 4", withEndCount(plain, 4)},
      {"64-bit count 2^31 - 1", withWideEnd(plain, INT_MAX)},
      {"64-bit count 2^31 - 1 behind a stub", withPrefix(withWideEnd(plain, INT_MAX), std::string(100, 'S'))},
      {"64-bit count 2^62", withWideEnd(plain, int64_t(1) << 62)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive archive(c.bytes);
    ASSERT_NE(archive.get(), nullptr) << lastZipResult;
    ASSERT_EQ(countOf(archive.get()), 3);
    const uint64_t reads = readsOf([&] {
      for (int i = 0; i < 3; ++i) {
        ZipEntry entry;
        ASSERT_EQ(getZipEntry(archive.get(), i, entry), zipresult::success);
        EXPECT_EQ(nameOf(entry), entries[size_t(i)].name);
        EXPECT_EQ(dataOf(archive.get(), i), entries[size_t(i)].data);
      }
      ZipEntry entry;
      int index = -1;
      EXPECT_EQ(getZipEntry(archive.get(), 3, entry), zipresult::badArguments);
      EXPECT_EQ(findZipEntry(archive.get(), u"c.txt", false, index, entry), zipresult::success);
      EXPECT_EQ(index, 2);
      EXPECT_EQ(findZipEntry(archive.get(), u"missing.txt", true, index, entry), zipresult::notFound);
    });
    // minizip reads a header a few bytes at a time: some dozens of reads
    // an entry.
    EXPECT_LT(reads, 1000u);
  }
}

// A central directory whose records stop reading half-way (a record's
// signature broken, or the 64-bit records not to be found) is walked by
// minizip alone: the entries before the damage are read, each one after it
// fails at once instead of walking again from the first entry, and a count
// the archive cannot hold is cut to what it could.
TEST(ZipDirectory, AWalkThatFailedIsNotWalkedAgain) {
  testsupport::TempWorld world;
  std::vector<Entry> entries;
  for (int i = 0; i < 300; ++i) entries.push_back(Entry{"entry" + std::to_string(i) + ".txt", std::to_string(i)});
  const auto plain = archiveBytes(world.root(), entries);
  const size_t directory = size_t(littleEndianAt(plain, endRecordAt(plain) + 16, 4));
  // Each central record: 46 bytes, the name, no extra field or comment.
  size_t record150 = directory;
  for (int i = 0; i < 150; ++i) record150 += 46 + entries[size_t(i)].name.size();
  auto brokenRecord = plain;
  ASSERT_EQ(littleEndianAt(brokenRecord, record150, 4), 0x02014b50u);
  brokenRecord[record150 + 3] = 9;
  // A locator that points nowhere: no 64-bit end record is found, and
  // minizip reads the end record, whose count claims 65,535.
  auto lostWideEnd = withWideEnd(withEndCount(plain, 0xFFFF));
  const size_t locator = lostWideEnd.size() - 22 - 20;
  setLittleEndian(lostWideEnd, locator + 8, 7, 8);
  setLittleEndian(lostWideEnd, locator - 56, 0, 4);

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int readable;
  } cases[] = {{"record 150 broken", brokenRecord, 150}, {"64-bit end record lost", lostWideEnd, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryArchive archive(c.bytes);
    ASSERT_NE(archive.get(), nullptr) << lastZipResult;
    const int count = countOf(archive.get());
    ASSERT_GE(count, 1);
    EXPECT_LE(uint64_t(count), archive.size() / 46);
    ZipEntry entry;
    const uint64_t listing = readsOf([&] {
      for (int i = 0; i < c.readable; ++i) ASSERT_EQ(getZipEntry(archive.get(), i, entry), zipresult::success) << i;
    });
    const uint64_t past = readsOf([&] {
      for (int i = c.readable; i < count; ++i) EXPECT_EQ(getZipEntry(archive.get(), i, entry), zipresult::corrupt) << i;
      // Asked again, out of order.
      for (int i = count; i-- > c.readable;) EXPECT_EQ(dataOf(archive.get(), i), "<1792>") << i;
      int index = -1;
      EXPECT_EQ(findZipEntry(archive.get(), u"entry299.txt", false, index, entry), zipresult::notFound);
    });
    // The failed step is taken once, and the lookup's index walks the
    // readable entries once more; walking again from the first entry for
    // each entry past the damage would read the readable ones 150 times.
    EXPECT_LE(past, 2 * listing + 200);
    if (c.readable > 0) {
      ZipEntry entry;
      ASSERT_EQ(getZipEntry(archive.get(), 10, entry), zipresult::success);
      EXPECT_EQ(nameOf(entry), "entry10.txt");
      int index = -1;
      EXPECT_EQ(findZipEntry(archive.get(), u"ENTRY149.TXT", true, index, entry), zipresult::success);
      EXPECT_EQ(index, 149);
      EXPECT_EQ(dataOf(archive.get(), 149), "149");
    }
  }
}

// Names are looked up in an index of the central directory made once: a
// lookup reads only the entry it finds, and answers as a walk would (the
// first of equal names, case kept apart unless asked otherwise).
TEST(ZipDirectory, LookupsReadOnlyTheEntryTheyFind) {
  testsupport::TempWorld world;
  std::vector<Entry> entries;
  for (int i = 0; i < 2000; ++i)
    entries.push_back(Entry{"folder/item" + std::to_string(i) + ".txt", std::to_string(i)});
  entries.push_back(Entry{"Twice.txt", "first"});
  entries.push_back(Entry{"twice.txt", "lower"});
  entries.push_back(Entry{"Twice.txt", "second"});
  MemoryArchive archive(archiveBytes(world.root(), entries));
  ASSERT_NE(archive.get(), nullptr);

  int index = -1;
  ZipEntry entry;
  ASSERT_EQ(findZipEntry(archive.get(), u"folder/item0.txt", false, index, entry), zipresult::success);
  const uint64_t reads = readsOf([&] {
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(findZipEntry(archive.get(), u16(entries[size_t(i)].name).c_str(), false, index, entry),
                zipresult::success);
      ASSERT_EQ(index, i);
    }
  });
  // A local header and its extra field an entry, where a walk reads them
  // all for each lookup.
  EXPECT_LE(reads, 2u * 2000u);

  struct Case {
    std::u16string name;
    bool ignoreCase;
    int index;
  } cases[] = {
      {u"Twice.txt", false, 2000}, {u"twice.txt", false, 2001},    {u"TWICE.TXT", true, 2000},
      {u"TWICE.TXT", false, -1},   {u"folder/ITEM7.txt", true, 7}, {u"item7.txt", true, -1},
  };
  for (const Case& c : cases) {
    const zipResult result = findZipEntry(archive.get(), c.name.c_str(), c.ignoreCase, index, entry);
    EXPECT_EQ(result, c.index >= 0 ? zipresult::success : zipresult::notFound);
    EXPECT_EQ(index, c.index);
  }
}

}  // namespace
