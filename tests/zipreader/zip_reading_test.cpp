// Opening archives and reading their entries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>

#include <gtest/gtest.h>

#include "support/temp_world.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_fixture.h"

namespace {

using namespace ziptest;

// Owns the archive's bytes for as long as the handle lives, because a handle opened from memory
// keeps reading the caller's buffer rather than a copy of it, as the cache test shows by wiping
// it.
class OpenArchive {
 public:
  explicit OpenArchive(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {
    // The handle is null when opening fails, so each test checks get() before using it.
    handle_ = openZipArchive(bytes_.data(), unsigned(bytes_.size()), zipFromMemory);
  }
  ~OpenArchive() {
    // Only a handle that opened is closed; a null one is left alone.
    if (handle_) closeZipArchive(handle_);
  }
  ZipHandle* get() const { return handle_; }
  // Mutable access lets a test overwrite the memory that the open handle still reads from.
  std::vector<uint8_t>& bytes() { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  ZipHandle* handle_ = nullptr;
};

TEST(ZipReading, ListsEntriesWithTheirCountNamesAndSizes) {
  testsupport::TempWorld world;
  const std::string big(5000, 'z');
  // Three entries of three kinds: a folder, a deflated file and a stored file (method 0), so the
  // compressed size of the stored one equals its data size.
  OpenArchive archive(archiveBytes(world.root(), {folder("docs/"), Entry{"docs/a.txt", "hello"},
                                                  Entry{"b.bin", big, kUnixFile, kDefaultDos, {}, 0}}));
  ASSERT_NE(archive.get(), nullptr);

  ZipEntry entry;
  // Index -1 asks for the archive itself: the count of entries comes back in index, with an empty
  // name and a zero size.
  ASSERT_EQ(getZipEntry(archive.get(), -1, entry), zipresult::success);
  EXPECT_EQ(entry.index, 3);
  EXPECT_EQ(entry.name[0], 0);
  EXPECT_EQ(entry.uncompressedSize, 0);

  ASSERT_EQ(getZipEntry(archive.get(), 1, entry), zipresult::success);
  EXPECT_EQ(entry.index, 1);
  EXPECT_EQ(nameOf(entry), "docs/a.txt");
  EXPECT_EQ(entry.uncompressedSize, 5);
  // The rest of the name field is zero.
  for (int i = 10; i < zipNameLength; ++i) ASSERT_EQ(entry.name[i], 0) << i;

  // Backwards means starting over from the first entry.
  ASSERT_EQ(getZipEntry(archive.get(), 2, entry), zipresult::success);
  EXPECT_EQ(entry.uncompressedSize, 5000);
  EXPECT_EQ(entry.compressedSize, 5000);  // stored
  ASSERT_EQ(getZipEntry(archive.get(), 0, entry), zipresult::success);
  EXPECT_EQ(nameOf(entry), "docs/");

  // -2 is below the one special index, 3 equals the count (one past the last entry), and 1000 is
  // far out; each of them also sets lastZipResult.
  for (int bad : {-2, 3, 1000}) {
    EXPECT_EQ(getZipEntry(archive.get(), bad, entry), zipresult::badArguments) << bad;
    EXPECT_EQ(lastZipResult, zipresult::badArguments);
  }
  // A null handle is rejected before any entry is looked at.
  EXPECT_EQ(getZipEntry(nullptr, 0, entry), zipresult::badArguments);
}

// Each case maps an external attribute word to the attribute byte the reader reports; every
// expected value carries 0x80, and 0x01 is added when the Unix owner-write bit is missing or the
// DOS read-only bit is set, e.g. 0100444 << 16 gives 0x81.
TEST(ZipReading, AttributesFromTheExternalWord) {
  testsupport::TempWorld world;
  struct Case {
    uint32_t external;
    uint32_t attributes;
  } cases[] = {
      {0, 0x81},            // no owner-write bit: read-only
      {0x10, 0x91},         // DOS folder bit
      {kUnixFolder, 0x90},  // Unix folder bit (bit 30)
      {0x40000000, 0x91},
      {kUnixFile, 0x80},
      {0100444u << 16, 0x81},    // -r--r--r--
      {kUnixFile | 0x01, 0x81},  // DOS read-only bit
      {kUnixFile | 0x20, 0xA0},  // archive
      {kUnixFile | 0x06, 0x86},  // hidden and system
  };
  std::vector<Entry> entries;
  for (const auto& c : cases) {
    // Names e0, e1 and so on come from the running count, so every entry is distinct and its index
    // matches its case.
    std::string name = "e";
    name += std::to_string(entries.size());
    entries.push_back(Entry{name, "x", c.external});
  }
  OpenArchive archive(archiveBytes(world.root(), entries));
  ASSERT_NE(archive.get(), nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(archive.get(), int(i), entry), zipresult::success);
    EXPECT_EQ(entry.attributes, cases[i].attributes) << std::hex << cases[i].external;
  }
}

// With no usable Unix time block, all three times come from the DOS date of kDefaultDos read as
// UTC; each bit of the block's flags replaces one time, in the order write, access, creation.
TEST(ZipReading, TimesFromTheDosFieldsAndTheUnixTimeBlock) {
  testsupport::TempWorld world;
  const time_t dosAsUtc = 1181910644;  // 2007-06-15 12:30:44 taken as UTC
  const int64_t write = 1500000000, access = 1500000100, creation = 1500000200;
  std::vector<uint8_t> skipped = {0xFE, 0xCA, 0x2C, 0x01};  // an unknown block of 300 bytes
  skipped.resize(4 + 300, 0xEE);
  const auto ut = unixTimeBlock(3, {write, access});
  std::vector<uint8_t> afterSkipped = skipped;
  afterSkipped.insert(afterSkipped.end(), ut.begin(), ut.end());
  // Bit 2 set but its four bytes missing: the creation time stays DOS.
  std::vector<uint8_t> cutShort = unixTimeBlock(7, {write, access});
  struct Case {
    const char* name;
    std::vector<uint8_t> extra;
    time_t write, access, creation;
  } cases[] = {
      {"dos only", {}, dosAsUtc, dosAsUtc, dosAsUtc},
      {"write and access", unixTimeBlock(3, {write, access}), write, access, dosAsUtc},
      {"all three", unixTimeBlock(7, {write, access, creation}), write, access, creation},
      {"access only", unixTimeBlock(2, {access}), dosAsUtc, access, dosAsUtc},
      {"after a 300-byte block", afterSkipped, write, access, dosAsUtc},
      {"cut short", cutShort, write, access, dosAsUtc},
      {"before 1970", unixTimeBlock(1, {-100}), dosAsUtc, dosAsUtc, dosAsUtc},
  };
  std::vector<Entry> entries;
  // Every entry shares the same DOS date and differs only in its local extra field, so any change
  // in a time comes from the extra block alone.
  for (const auto& c : cases) entries.push_back(Entry{c.name, "x", kUnixFile, kDefaultDos, c.extra});
  OpenArchive archive(archiveBytes(world.root(), entries));
  ASSERT_NE(archive.get(), nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(archive.get(), int(i), entry), zipresult::success);
    EXPECT_EQ(entry.writeTime.tv_sec, cases[i].write) << cases[i].name;
    EXPECT_EQ(entry.accessTime.tv_sec, cases[i].access) << cases[i].name;
    EXPECT_EQ(entry.creationTime.tv_sec, cases[i].creation) << cases[i].name;
  }
}

TEST(ZipReading, AskingTwiceForOneIndexAnswersFromTheCache) {
  testsupport::TempWorld world;
  OpenArchive archive(archiveBytes(world.root(), {Entry{"first", "1"}, Entry{"second", "22"}}));
  ASSERT_NE(archive.get(), nullptr);
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(archive.get(), 1, entry), zipresult::success);
  // The memory is the caller's: wiping it shows what is still read from it.
  std::fill(archive.bytes().begin(), archive.bytes().end(), 0);
  ZipEntry again;
  ASSERT_EQ(getZipEntry(archive.get(), 1, again), zipresult::success);
  EXPECT_EQ(nameOf(again), "second");
  EXPECT_EQ(again.uncompressedSize, 2);
  // Index 0 is not cached, so it is read again from the wiped memory and fails as corrupt, while
  // index 1 is still answered from the cache.
  EXPECT_EQ(getZipEntry(archive.get(), 0, entry), zipresult::corrupt);
}

// A 300-character name is longer than the name field, which shows where it is cut.
TEST(ZipReading, NamesInTheirWideAndNarrowForms) {
  testsupport::TempWorld world;
  const std::string longName(300, 'n');
  OpenArchive archive(archiveBytes(
      world.root(),
      {Entry{"caf\xE9 \x80.txt", "x"}, Entry{"caf\xC3\xA9.txt", "x", kUnixFile, kDefaultDos, {}, Z_DEFLATED, true},
       Entry{longName, "x"}}));
  ASSERT_NE(archive.get(), nullptr);
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(archive.get(), 0, entry), zipresult::success);
  // Without the UTF-8 flag, the name's bytes 0xE9 and 0x80 are expected to come back as U+00E9 and
  // U+20AC, while the narrow form keeps the original bytes.
  EXPECT_EQ(std::u16string(entry.name), u"caf\u00E9 \u20AC.txt");
  ZipEntryAnsi ansi;
  ASSERT_EQ(getZipEntryAnsi(archive.get(), 0, ansi), zipresult::success);
  EXPECT_STREQ(ansi.name, "caf\xE9 \x80.txt");

  // Flagged as UTF-8 by its writer.
  ASSERT_EQ(getZipEntry(archive.get(), 1, entry), zipresult::success);
  // The flagged name's two bytes C3 A9 decode to a single character.
  EXPECT_EQ(std::u16string(entry.name), u"caf\u00E9.txt");

  // A name longer than the field keeps 259 characters and its NUL.
  ASSERT_EQ(getZipEntry(archive.get(), 2, entry), zipresult::success);
  EXPECT_EQ(std::u16string(entry.name), std::u16string(259, u'n'));
  ASSERT_EQ(getZipEntryAnsi(archive.get(), 2, ansi), zipresult::success);
  EXPECT_EQ(std::string(ansi.name), std::string(259, 'n'));
}

TEST(ZipReading, FindsEntriesByName) {
  testsupport::TempWorld world;
  // The second name holds bytes 0xC9 and 0xE9 without the UTF-8 flag, so a case-insensitive match
  // has to fold non-ASCII letters as well.
  OpenArchive archive(archiveBytes(world.root(), {Entry{"Themes/One.txt", "1"}, Entry{"themes/\xC9t\xE9.txt", "2"}}));
  ASSERT_NE(archive.get(), nullptr);
  struct Case {
    std::u16string name;
    bool ignoreCase;
    zipResult result;
    int index;
  } cases[] = {
      {u"Themes/One.txt", false, zipresult::success, 0},
      {u"themes/one.txt", false, zipresult::notFound, -1},
      {u"THEMES/ONE.TXT", true, zipresult::success, 0},
      {u"themes/\u00E9t\u00E9.txt", true, zipresult::success, 1},
      {u"themes/\u00E9t\u00E9.txt", false, zipresult::notFound, -1},
      {u"Themes\\One.txt", true, zipresult::notFound, -1},
  };
  for (const auto& c : cases) {
    int index = 99;
    ZipEntry entry;
    // The entry is filled with 0x5A first, so a notFound result proves that the reader clears the
    // index, name and attributes itself.
    std::memset(&entry, 0x5A, sizeof entry);
    EXPECT_EQ(findZipEntry(archive.get(), c.name.c_str(), c.ignoreCase, index, entry), c.result);
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(entry.index, c.index);
    if (c.result == zipresult::notFound) {
      EXPECT_EQ(entry.name[0], 0);
      EXPECT_EQ(entry.attributes, 0u);
    }
  }
}

TEST(ZipReading, ArchivesThatCannotBeOpened) {
  testsupport::TempWorld world;
  const auto good = archiveBytes(world.root(), {Entry{"a.txt", std::string(2000, 'a')}});
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  // Half of the archive loses its end record and directory, so it must fail to open.
  const std::vector<uint8_t> truncated(good.begin(), good.begin() + long(good.size() / 2));
  // Dropping 10 bytes cuts into the 22-byte end record that an archive without a comment ends
  // with.
  const std::vector<uint8_t> noEnd(good.begin(), good.end() - 10);
  for (const auto* bytes : {&text, &truncated}) {
    EXPECT_EQ(openZipArchive(bytes->data(), unsigned(bytes->size()), zipFromMemory), nullptr) << bytes->size();
    EXPECT_LT(lastZipResult, 0);
  }
  // Cut inside its end record, the directory's place reads as zero: the
  // archive opens, but its entry cannot be found.
  ZipHandle* handle = openZipArchive(noEnd.data(), unsigned(noEnd.size()), zipFromMemory);
  // Either outcome is accepted for this cut archive, but an archive that does open must fail on
  // both reading and extracting.
  if (handle != nullptr) {
    ZipEntry entry;
    EXPECT_EQ(getZipEntry(handle, 0, entry), zipresult::corrupt);
    char buffer[16];
    EXPECT_EQ(extractZipEntry(handle, 0, buffer, sizeof buffer, zipFromMemory), zipresult::corrupt);
    closeZipArchive(handle);
  }
  EXPECT_EQ(openZipArchive(nullptr, 0, zipFromMemory), nullptr);
  // A null source of size 0 gives its own result code, distinct from a null source with a nonzero
  // size.
  EXPECT_EQ(lastZipResult, -103);
  EXPECT_EQ(openZipArchive(nullptr, 10, zipFromMemory), nullptr);
  EXPECT_EQ(lastZipResult, zipresult::badArguments);
  // A source mode of 4 is none of the accepted modes, so it is rejected as a bad argument.
  EXPECT_EQ(openZipArchive(good.data(), unsigned(good.size()), 4), nullptr);
  EXPECT_EQ(lastZipResult, zipresult::badArguments);
}

TEST(ZipReading, OpensByNameOnlyRegularFiles) {
  testsupport::TempWorld world;
  const std::string path = world.path("kit.zip");
  writeArchive(path, {Entry{"a.txt", "a"}});
  // The path is passed as UTF-16 and the size is ignored when opening by name.
  ZipHandle* handle = openZipArchive(u16(path).c_str(), 0, zipFromFileName);
  ASSERT_NE(handle, nullptr);
  ZipEntry entry;
  EXPECT_EQ(getZipEntry(handle, 0, entry), zipresult::success);
  EXPECT_EQ(closeZipArchive(handle), zipresult::success);

  // A FIFO named like an archive would block an ordinary open for ever.
  const std::string fifo = world.path("x.zip");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // A FIFO, a folder and a missing file all fail with the same result, without the open blocking.
  for (const std::string& name : {fifo, world.root(), world.path("missing.zip")}) {
    EXPECT_EQ(openZipArchive(u16(name).c_str(), 0, zipFromFileName), nullptr) << name;
    EXPECT_EQ(lastZipResult, zipresult::createFailed);
  }
  const std::u16string loneSurrogate = u16(world.path("bad")) + char16_t(0xD801);
  // Only failure is checked here: a lone high surrogate cannot be converted into a file name.
  EXPECT_EQ(openZipArchive(loneSurrogate.c_str(), 0, zipFromFileName), nullptr);
}

TEST(ZipReading, OpensFromADescriptorWhereItStands) {
  testsupport::TempWorld world;
  // An archive appended to other bytes: positions count from where it starts.
  std::vector<uint8_t> bytes(777, 'P');
  const auto archive = archiveBytes(world.root(), {Entry{"inner.txt", "inside"}});
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  const std::string path = world.path("joined.bin");
  writeBytes(path, bytes);
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The descriptor is placed at the archive's first byte, and the reader measures every offset
  // from that position.
  ASSERT_EQ(lseek(fd, 777, SEEK_SET), 777);
  ZipHandle* handle = openZipArchive(&fd, 0, zipFromHandle);
  ASSERT_NE(handle, nullptr) << lastZipResult;
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(handle, 0, entry), zipresult::success);
  EXPECT_EQ(nameOf(entry), "inner.txt");
  char text[6];
  // zipFromMemory here names the destination: the entry is extracted into a buffer of exactly its
  // six bytes.
  EXPECT_EQ(extractZipEntry(handle, 0, text, sizeof text, zipFromMemory), zipresult::success);
  EXPECT_EQ(std::string(text, 6), "inside");
  EXPECT_EQ(closeZipArchive(handle), zipresult::success);
  // The caller's descriptor stays open, where it was.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 777);
  close(fd);

  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  // A pipe cannot seek, so opening fails before the duplicate would be of any use.
  EXPECT_EQ(openZipArchive(&pipeEnds[0], 0, zipFromHandle), nullptr);
  EXPECT_EQ(lastZipResult, zipresult::cannotSeek);
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  // 1000 is taken not to be an open descriptor, so duplicating it fails.
  int closed = 1000;
  EXPECT_EQ(openZipArchive(&closed, 0, zipFromHandle), nullptr);
  EXPECT_EQ(lastZipResult, zipresult::duplicateFailed);
}

TEST(ZipReading, FormatsResultTexts) {
  char buffer[64];
  // The return value is the full length of the text (35) even though only 9 characters and a NUL
  // fit into a buffer of 10 bytes.
  EXPECT_EQ(formatZipMessage(0x700, buffer, 10), 35u);
  EXPECT_STREQ(buffer, "Zipfile i");
  struct Case {
    zipResult code;
    const char* text;
  } cases[] = {
      {0, "Success"},
      {0x100, "Culdn't duplicate handle"},
      {0x600, "Still more data to unzip"},
      {0x10000, "Caller: faulty arguments"},
      {0x5000000, "Zip-bug: an internal error during flation"},
      {-103, "unknown zip result code"},
      {0x12345, "unknown zip result code"},
  };
  for (const auto& c : cases) {
    // For every code, the length returned is that of the whole text.
    EXPECT_EQ(formatZipMessage(c.code, buffer, sizeof buffer), std::strlen(c.text));
    EXPECT_STREQ(buffer, c.text);
  }
  // Code 1 is the last result.
  ZipEntry entry;
  // A call with a null handle sets the last result to badArguments, which zipresult::last then
  // refers to.
  getZipEntry(nullptr, 0, entry);
  formatZipMessage(zipresult::last, buffer, sizeof buffer);
  EXPECT_STREQ(buffer, "Caller: faulty arguments");
  // No buffer, or no room: only the length.
  std::strcpy(buffer, "untouched");
  // 7 is the length of "Success"; with a size of 0 nothing is written.
  EXPECT_EQ(formatZipMessage(0, buffer, 0), 7u);
  EXPECT_STREQ(buffer, "untouched");
  EXPECT_EQ(formatZipMessage(0, nullptr, 10), 7u);
  // With room for one byte, only the terminating NUL is written.
  EXPECT_EQ(formatZipMessage(0, buffer, 1), 7u);
  EXPECT_STREQ(buffer, "");
}

}  // namespace
