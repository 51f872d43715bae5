// Archives with 64-bit records, bytes before them, and entries that cannot
// be listed: hand-made bytes for the field handling, and archives made at
// test time by Info-ZIP zip and 7-Zip when they are installed.
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "support/little_endian.h"
#include "support/temp_world.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_fixture.h"

namespace {

using namespace ziptest;

constexpr uint32_t kStandIn = 0xFFFFFFFF;

using testsupport::put16;
using testsupport::put32;
using testsupport::put64;

void append(std::vector<uint8_t>& out, const std::vector<uint8_t>& more) {
  out.insert(out.end(), more.begin(), more.end());
}

std::vector<uint8_t> deflated(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct WideEntry {
  std::string name;
  std::string data;
  int method = Z_DEFLATED;
  // Sizes declared in the 64-bit field instead of the real ones.
  uint64_t declaredSize = 0;
};

// An archive whose central records keep their sizes and local offsets only
// in the 64-bit field (the 32-bit ones hold the stand-in), ended by the
// 64-bit end record, its locator and an end record of stand-ins; local
// headers carry a "UT" block. The prefix goes before it, offsets unmoved.
std::vector<uint8_t> wideArchive(const std::vector<WideEntry>& entries, uint32_t unixTime,
                                 const std::string& prefix = "") {
  std::vector<uint8_t> body, directory;
  for (const WideEntry& e : entries) {
    const std::vector<uint8_t> stored(e.data.begin(), e.data.end());
    const std::vector<uint8_t> data = e.method == Z_DEFLATED ? deflated(e.data) : stored;
    const uint32_t crc = uint32_t(crc32(0, stored.data(), uInt(stored.size())));
    const uint64_t size = e.declaredSize ? e.declaredSize : stored.size();
    const uint64_t compressed = e.declaredSize ? e.declaredSize : data.size();
    const uint64_t offset = body.size();

    std::vector<uint8_t> localExtra;
    put16(localExtra, 1), put16(localExtra, 16), put64(localExtra, size), put64(localExtra, compressed);
    append(localExtra, unixTimeBlock(1, {unixTime}));
    put32(body, 0x04034b50), put16(body, 45), put16(body, 0), put16(body, uint32_t(e.method));
    put32(body, kDefaultDos), put32(body, crc), put32(body, kStandIn), put32(body, kStandIn);
    put16(body, uint32_t(e.name.size())), put16(body, uint32_t(localExtra.size()));
    body.insert(body.end(), e.name.begin(), e.name.end());
    append(body, localExtra);
    append(body, data);

    put32(directory, 0x02014b50), put16(directory, 3 << 8 | 45), put16(directory, 45), put16(directory, 0);
    put16(directory, uint32_t(e.method)), put32(directory, kDefaultDos), put32(directory, crc);
    put32(directory, kStandIn), put32(directory, kStandIn);
    put16(directory, uint32_t(e.name.size())), put16(directory, 4 + 24), put16(directory, 0);
    put16(directory, 0), put16(directory, 0), put32(directory, kUnixFile), put32(directory, kStandIn);
    directory.insert(directory.end(), e.name.begin(), e.name.end());
    put16(directory, 1), put16(directory, 24), put64(directory, size), put64(directory, compressed);
    put64(directory, offset);
  }
  std::vector<uint8_t> out = body;
  append(out, directory);
  const uint64_t wideEnd = out.size();
  put32(out, 0x06064b50), put64(out, 44), put16(out, 45), put16(out, 45), put32(out, 0), put32(out, 0);
  put64(out, entries.size()), put64(out, entries.size()), put64(out, directory.size()), put64(out, body.size());
  put32(out, 0x07064b50), put32(out, 0), put64(out, wideEnd), put32(out, 1);
  put32(out, 0x06054b50), put16(out, 0xFFFF), put16(out, 0xFFFF), put16(out, 0xFFFF), put16(out, 0xFFFF);
  put32(out, kStandIn), put32(out, kStandIn), put16(out, 0);
  out.insert(out.begin(), prefix.begin(), prefix.end());
  return out;
}

struct MemoryArchive {
  explicit MemoryArchive(std::vector<uint8_t> b) : bytes(std::move(b)) {
    handle = openZipArchive(bytes.data(), unsigned(bytes.size()), zipFromMemory);
  }
  ~MemoryArchive() {
    if (handle) closeZipArchive(handle);
  }
  std::vector<uint8_t> bytes;
  ZipHandle* handle = nullptr;
};

// An entry's data through memory extraction, or the failing result.
zipResult extractToMemory(ZipHandle* handle, int index, std::string& out) {
  out.clear();
  std::vector<uint8_t> buffer(1000);
  for (;;) {
    const zipResult result = extractZipEntry(handle, index, buffer.data(), unsigned(buffer.size()), zipFromMemory);
    if (result != zipresult::success && result != zipresult::moreData) return result;
    // The last part fills the buffer only as far as the data goes.
    out.append(buffer.begin(), buffer.end());
    if (result == zipresult::success) return result;
  }
}

TEST(ZipWide, SizesOffsetsAndCountFromTheWideRecords) {
  const std::string text = "a line of text that deflates well\n";
  std::string longText;
  for (int i = 0; i < 2000; ++i) longText += text;
  const std::vector<WideEntry> entries = {{"stored.txt", "just stored", 0}, {"long.txt", longText}};
  const uint32_t unixTime = 1500000000;

  struct Case {
    const char* what;
    std::string prefix;
  } cases[] = {{"no prefix", ""}, {"a stub before the archive", std::string(777, 'M')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Files are extracted below the current folder at opening.
    testsupport::TempWorld world;
    CurrentFolder here(world.root());
    MemoryArchive archive(wideArchive(entries, unixTime, c.prefix));
    ASSERT_NE(archive.handle, nullptr) << lastZipResult;
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(archive.handle, -1, entry), zipresult::success);
    EXPECT_EQ(entry.index, 2);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(getZipEntry(archive.handle, i, entry), zipresult::success);
      EXPECT_EQ(nameOf(entry), entries[size_t(i)].name);
      EXPECT_EQ(entry.uncompressedSize, int64_t(entries[size_t(i)].data.size()));
      EXPECT_EQ(entry.writeTime.tv_sec, unixTime);
    }
    EXPECT_LT(entry.compressedSize, int64_t(longText.size()) / 10);

    std::string data;
    EXPECT_EQ(extractToMemory(archive.handle, 0, data), zipresult::success);
    EXPECT_EQ(data.substr(0, 11), "just stored");
    EXPECT_EQ(extractToMemory(archive.handle, 1, data), zipresult::success);
    EXPECT_TRUE(data.substr(0, longText.size()) == longText);

    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(extractZipEntry(archive.handle, i, u16(entries[size_t(i)].name).c_str()), zipresult::success);
      EXPECT_TRUE(readText(world.root() + "/" + entries[size_t(i)].name) == entries[size_t(i)].data);
    }
  }
}

TEST(ZipWide, ADamagedWideEntryIsNotAGoodFile) {
  testsupport::TempWorld world;
  CurrentFolder here(world.root());
  std::vector<uint8_t> bytes = wideArchive({{"a.txt", std::string(3000, 'a')}}, 1500000000);
  // One byte of the deflated data changed: the check sum no longer matches.
  bytes[30 + 5 + 16 + 4 + 9 + 2] ^= 0x01;
  MemoryArchive archive(bytes);
  ASSERT_NE(archive.handle, nullptr);
  EXPECT_NE(extractZipEntry(archive.handle, 0, u"a.txt"), zipresult::success);
  EXPECT_FALSE(std::filesystem::exists(world.root() + "/a.txt"));
}

TEST(ZipWide, ADeclaredSizeAbove4GiBIsListedAndItsShortBodyRefused) {
  const uint64_t huge = (uint64_t(5) << 30) + 123;
  MemoryArchive archive(wideArchive({{"small.txt", "small"}, {"huge.bin", "tiny", 0, huge}}, 1500000000));
  ASSERT_NE(archive.handle, nullptr);
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(archive.handle, 1, entry), zipresult::success);
  EXPECT_EQ(entry.uncompressedSize, int64_t(huge));
  EXPECT_EQ(entry.compressedSize, int64_t(huge));
  std::string data;
  EXPECT_NE(extractToMemory(archive.handle, 1, data), zipresult::success);
  // The entry before it is untouched by that.
  EXPECT_EQ(extractToMemory(archive.handle, 0, data), zipresult::success);
  EXPECT_EQ(data.substr(0, 5), "small");
}

TEST(ZipWide, UnixTimesAreReadAtTheTruePlaceBehindAPrefix) {
  testsupport::TempWorld world;
  const int64_t unixTime = 1300000000;
  std::vector<uint8_t> bytes =
      archiveBytes(world.root(), {Entry{"a.txt", "hello", kUnixFile, kDefaultDos, unixTimeBlock(1, {unixTime})}});
  // A stub that would read as a "UT" block with another time were the
  // local extra field looked for without the prefix.
  std::vector<uint8_t> stub(30 + 5, 'x');
  const std::vector<uint8_t> wrong = unixTimeBlock(1, {100});
  stub.insert(stub.end(), wrong.begin(), wrong.end());
  stub.resize(200, 'x');
  bytes.insert(bytes.begin(), stub.begin(), stub.end());
  MemoryArchive archive(bytes);
  ASSERT_NE(archive.handle, nullptr);
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(archive.handle, 0, entry), zipresult::success);
  EXPECT_EQ(entry.writeTime.tv_sec, unixTime);
  std::string data;
  EXPECT_EQ(extractToMemory(archive.handle, 0, data), zipresult::success);
  EXPECT_EQ(data.substr(0, 5), "hello");
}

// Entries without any 64-bit field, ended by a 64-bit end record as well as
// the ordinary one (as written from a pipe), with a stub put before them:
// every entry comes out, whichever way it is read.
TEST(ZipWide, NarrowEntriesBehindAStubWithAWideEnd) {
  testsupport::TempWorld world;
  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += std::to_string(i) + "\n";
  const std::vector<Entry> entries = {Entry{"stored.txt", "just stored", kUnixFile, kDefaultDos, {}, 0},
                                      Entry{"long.txt", longText}};
  const auto plain = withWideEnd(archiveBytes(world.root(), entries));
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {{"no prefix", plain}, {"a stub before it", withPrefix(plain, std::string(300, 'M'))}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = world.path(std::string("out-") + (c.bytes.size() == plain.size() ? "plain" : "stub"));
    CurrentFolder here(out);
    const std::string path = world.path("archive.zip");
    writeBytes(path, c.bytes);
    ZipHandle* handle = openZipArchive(u16(path).c_str(), 0, zipFromFileName);
    ASSERT_NE(handle, nullptr) << lastZipResult;
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(handle, -1, entry), zipresult::success);
    ASSERT_EQ(entry.index, 2);
    for (int i = 0; i < 2; ++i) {
      const Entry& e = entries[size_t(i)];
      SCOPED_TRACE(e.name);
      std::string data;
      EXPECT_EQ(extractToMemory(handle, i, data), zipresult::success);
      EXPECT_TRUE(data.substr(0, e.data.size()) == e.data);
      EXPECT_EQ(extractZipEntry(handle, i, u16(e.name).c_str()), zipresult::success);
      EXPECT_TRUE(readText(out + "/" + e.name) == e.data);
      const std::string copy = out + "/copy";
      int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      EXPECT_EQ(extractZipEntry(handle, i, &fd, 0, zipFromHandle), zipresult::success);
      close(fd);
      EXPECT_TRUE(readText(copy) == e.data);
    }
    closeZipArchive(handle);
  }
}

TEST(ZipWide, FindGoesOnPastAnEntryThatCannotBeListed) {
  testsupport::TempWorld world;
  std::vector<uint8_t> bytes =
      archiveBytes(world.root(), {Entry{"a.txt", "a"}, Entry{"b.txt", "b"}, Entry{"c.txt", "c"}});
  // The second entry's local header signature broken.
  const size_t second = 30 + 5 + 3;
  ASSERT_EQ(bytes[second], 'P');
  bytes[second + 2] = 9;
  MemoryArchive archive(bytes);
  ASSERT_NE(archive.handle, nullptr);
  ZipEntry entry;
  EXPECT_EQ(getZipEntry(archive.handle, 1, entry), zipresult::corrupt);
  int index = -1;
  EXPECT_EQ(findZipEntry(archive.handle, u"c.txt", false, index, entry), zipresult::success);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(findZipEntry(archive.handle, u"d.txt", false, index, entry), zipresult::notFound);
  EXPECT_EQ(index, -1);
}

// Archives made by the archivers installed on the machine.
class ToolArchives : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = world_.root() + "/source";
    std::filesystem::create_directories(source_ + "/sub");
    std::string numbers;
    for (int i = 0; i < 3000; ++i) numbers += std::to_string(i) + "\n";
    files_ = {{"a.txt", "hello\n"}, {"sub/numbers.txt", numbers}, {"empty.txt", ""}};
    for (const auto& [name, data] : files_) {
      std::vector<uint8_t> bytes(data.begin(), data.end());
      writeBytes(source_ + "/" + name, bytes);
    }
  }

  static bool have(const std::string& tool) { return toolInstalled(tool); }
  bool run(const std::string& commands) { return runIn(source_, commands); }

  // Every file of the source comes out of the archive as it went in.
  void expectAllExtract(const std::string& archivePath) {
    const std::string out = world_.root() + "/out";
    std::filesystem::remove_all(out);
    CurrentFolder here(out);
    const std::u16string path = u16(archivePath);
    ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
    ASSERT_NE(handle, nullptr) << lastZipResult;
    for (const auto& [name, data] : files_) {
      SCOPED_TRACE(name);
      int index = -1;
      ZipEntry entry;
      ASSERT_EQ(findZipEntry(handle, u16(name).c_str(), false, index, entry), zipresult::success);
      EXPECT_EQ(entry.uncompressedSize, int64_t(data.size()));
      EXPECT_EQ(extractZipEntry(handle, index, u16(name).c_str()), zipresult::success);
      EXPECT_TRUE(readText(out + "/" + name) == data);
    }
    closeZipArchive(handle);
  }

  testsupport::TempWorld world_;
  std::string source_;
  std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(ToolArchives, InfoZip) {
  if (!have("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  struct Case {
    const char* what;
    std::string command;
  } cases[] = {
      {"plain", "zip -q -X ../t.zip a.txt sub/numbers.txt empty.txt"},
      {"64-bit records (-fz)", "zip -q -fz ../t.zip a.txt sub/numbers.txt empty.txt"},
      {"stored, 64-bit records", "zip -q -0 -fz ../t.zip a.txt sub/numbers.txt empty.txt"},
      {"with folder entries", "zip -q -r ../t.zip a.txt sub empty.txt"},
      // A stub before the archive whose offsets were not moved.
      {"prefixed",
       "zip -q ../p.zip a.txt sub/numbers.txt empty.txt && head -c 4096 /dev/urandom > ../t.zip && "
       "cat ../p.zip >> ../t.zip"},
      {"prefixed, 64-bit records",
       "zip -q -fz ../p.zip a.txt sub/numbers.txt empty.txt && printf 'stub%.0s' "
       "$(seq 300) > ../t.zip && cat ../p.zip >> ../t.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(world_.root() + "/t.zip");
    std::filesystem::remove(world_.root() + "/p.zip");
    ASSERT_TRUE(run(c.command));
    expectAllExtract(world_.root() + "/t.zip");
  }
}

TEST_F(ToolArchives, InfoZipFromAPipe) {
  if (!have("zip")) GTEST_SKIP() << "Info-ZIP zip is not installed";
  // From a pipe zip knows no size ahead: 64-bit local records and a data
  // descriptor. The entry is named "-".
  files_ = {{"-", files_[1].second}};
  ASSERT_TRUE(run("cat sub/numbers.txt | zip -q - - > ../t.zip"));
  expectAllExtract(world_.root() + "/t.zip");
  // The same behind a stub: its entries have no 64-bit fields, its end has
  // the 64-bit records.
  ASSERT_TRUE(
      run("cat sub/numbers.txt | zip -q - - > ../p.zip && printf 'stub%.0s' $(seq 300) > ../t.zip && "
          "cat ../p.zip >> ../t.zip"));
  expectAllExtract(world_.root() + "/t.zip");
}

TEST_F(ToolArchives, SevenZip) {
  const std::string tool = have("7zz") ? "7zz" : have("7z") ? "7z" : "";
  if (tool.empty()) GTEST_SKIP() << "7-Zip (7zz or 7z) is not installed";
  ASSERT_TRUE(run(tool + " a -tzip ../t.zip a.txt sub/numbers.txt empty.txt"));
  expectAllExtract(world_.root() + "/t.zip");

  // An LZMA entry (the reader does not unpack LZMA) at index 2, before a
  // deflated one; 7-Zip keeps the names in order.
  ASSERT_TRUE(run(tool + " a -tzip -mm=LZMA ../l.zip a.txt sub/numbers.txt empty.txt"));
  ASSERT_TRUE(run("cp sub/numbers.txt z.txt && " + tool + " a -tzip -mm=Deflate ../l.zip z.txt"));
  const std::u16string path = u16(world_.root() + "/l.zip");
  ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
  ASSERT_NE(handle, nullptr) << lastZipResult;
  int index = -1;
  ZipEntry entry;
  ASSERT_EQ(findZipEntry(handle, u"z.txt", false, index, entry), zipresult::success);
  EXPECT_EQ(index, 3);
  std::string data;
  EXPECT_EQ(extractToMemory(handle, index, data), zipresult::success);
  EXPECT_TRUE(data.substr(0, files_[1].second.size()) == files_[1].second);
  ASSERT_EQ(findZipEntry(handle, u"sub/numbers.txt", false, index, entry), zipresult::success);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(extractToMemory(handle, index, data), zipresult::corrupt);
  closeZipArchive(handle);
}

}  // namespace
