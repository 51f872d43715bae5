// Extracting entries to files, descriptors and memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/temp_world.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_fixture.h"

namespace {

using namespace ziptest;
namespace fs = std::filesystem;

// A test world with a root folder (the current folder while the archive is
// open) inside an outer folder that must stay untouched.
class ExtractWorld {
 public:
  // Members are built in declaration order: world_ first, then root_ from its path, then current_
  // from root_, which per the class comment makes root_ the current folder for the object's life.
  ExtractWorld() : root_(world_.path("outer/root")), current_(root_) {}

  // The archive is written beside outer, not inside it, so it never shows in treeOf of root or
  // outer; null when opening fails, which each test asserts against.
  ZipHandle* open(const std::vector<Entry>& entries) {
    const std::string path = world_.path("kit.zip");
    writeArchive(path, entries);
    return openZipArchive(u16(path).c_str(), 0, zipFromFileName);
  }
  const std::string& root() const { return root_; }
  std::string outer() const { return world_.path("outer"); }
  testsupport::TempWorld& world() { return world_; }

 private:
  testsupport::TempWorld world_;
  std::string root_;
  CurrentFolder current_;
};

// A relative target resolves against the current folder, which is root.
zipResult extractTo(ZipHandle* handle, int index, const std::string& target) {
  return extractZipEntry(handle, index, u16(target).c_str());
}

TEST(ZipExtract, FoldersAndFilesBelowTheRoot) {
  ExtractWorld w;
  ZipHandle* handle = w.open({folder("themes/"), Entry{"themes/a.txt", "alpha"}, Entry{"deep/er/c.txt", "gamma"},
                              Entry{"x\\y.txt", "backslash"}});
  ASSERT_NE(handle, nullptr);
  // A folder entry makes its folders; the target is not used.
  EXPECT_EQ(extractTo(handle, 0, "ignored"), zipresult::success);
  EXPECT_TRUE(fs::is_directory(w.root() + "/themes"));
  EXPECT_FALSE(fs::exists(w.root() + "/ignored"));
  // Relative targets get their folders made, whether or not the archive
  // had an entry for them.
  EXPECT_EQ(extractTo(handle, 1, "themes/a.txt"), zipresult::success);
  EXPECT_EQ(extractTo(handle, 2, "deep/er/c.txt"), zipresult::success);
  // The backslash in the target is taken as a folder separator, as the check of x/y.txt shows.
  EXPECT_EQ(extractTo(handle, 3, "x\\y.txt"), zipresult::success);
  EXPECT_EQ(readText(w.root() + "/themes/a.txt"), "alpha");
  EXPECT_EQ(readText(w.root() + "/deep/er/c.txt"), "gamma");
  EXPECT_EQ(readText(w.root() + "/x/y.txt"), "backslash");
  EXPECT_EQ(closeZipArchive(handle), zipresult::success);
  // treeOf lists root sorted, folders marked by a trailing "/"; the absence of "ignored" and of
  // any leftover file is checked here too.
  EXPECT_THAT(treeOf(w.root()),
              testing::ElementsAre("deep/", "deep/er/", "deep/er/c.txt", "themes/", "themes/a.txt", "x/", "x/y.txt"));
}

// With an absolute target only the file is made: a missing parent folder gives createFailed and is
// not created.
TEST(ZipExtract, AbsoluteTargetsCreateNoFolders) {
  ExtractWorld w;
  ZipHandle* handle = w.open({Entry{"b.txt", "beta"}});
  ASSERT_NE(handle, nullptr);
  fs::create_directories(w.outer() + "/content");
  EXPECT_EQ(extractTo(handle, 0, w.outer() + "/content/b.txt"), zipresult::success);
  EXPECT_EQ(readText(w.outer() + "/content/b.txt"), "beta");
  EXPECT_EQ(extractTo(handle, 0, w.outer() + "/missing/b.txt"), zipresult::createFailed);
  EXPECT_FALSE(fs::exists(w.outer() + "/missing"));
  closeZipArchive(handle);
}

TEST(ZipExtract, FilesGetTheEntryTimesAndReadOnlyMode) {
  ExtractWorld w;
  const int64_t write = 1300000000, access = 1300000500;
  // 0100444u << 16 puts a Unix mode, a regular file readable by all and writable by none, in the
  // upper 16 bits of the entry's attributes.
  ZipHandle* handle = w.open({Entry{"t.txt", "t", kUnixFile, kDefaultDos, unixTimeBlock(3, {write, access})},
                              Entry{"ro.txt", "r", 0100444u << 16}});
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(extractTo(handle, 0, "t.txt"), zipresult::success);
  ASSERT_EQ(extractTo(handle, 1, "ro.txt"), zipresult::success);
  struct stat st {};
  ASSERT_EQ(stat((w.root() + "/t.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, write);
  EXPECT_EQ(st.st_atim.tv_sec, access);
  // t.txt has kUnixFile as its mode, which keeps the owner's write bit.
  EXPECT_NE(st.st_mode & 0200, 0u);
  ASSERT_EQ(stat((w.root() + "/ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0222, 0u);
  // ro.txt has no Unix time block, so its time comes from the entry's DOS date kDefaultDos.
  EXPECT_EQ(st.st_mtim.tv_sec, 1181910644);
  closeZipArchive(handle);
}

TEST(ZipExtract, NothingIsWrittenOutsideTheRoot) {
  ExtractWorld w;
  const std::vector<std::string> names = {"../evil.txt", "/abs",          "C:/x.txt",  "a\\..\\..\\x",
                                          "a/../../y",   "..\\evil2.txt", "ok/../../z"};
  // The last folder entry ".." has no trailing slash, yet the loop checks it as a folder through
  // its attribute.
  const std::vector<std::string> folders = {"../evildir/", "/absdir/", "C:/drive/", "a\\..\\..\\d/", ".."};
  std::vector<Entry> entries;
  for (const auto& name : names) entries.push_back(Entry{name, "evil"});
  for (const auto& name : folders) entries.push_back(folder(name));
  ZipHandle* handle = w.open(entries);
  ASSERT_NE(handle, nullptr);
  for (size_t i = 0; i < entries.size(); ++i) {
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(handle, int(i), entry), zipresult::success);
    const std::string name = nameOf(entry);
    const bool isFolder = entry.attributes & zipAttributeDirectory;
    EXPECT_FALSE(zipEntryNameIsSafe(entry.name)) << name;
    // As a relative target, the name itself (an absolute one would be the
    // caller's own path, not the archive's).
    if (isFolder || name[0] != '/') {
      // The entry's own name as target must not succeed, whatever result it gives instead.
      EXPECT_NE(extractZipEntry(handle, int(i), entry.name), zipresult::success) << name;
    }
    // Below an absolute root, the way the launcher builds its targets.
    if (!isFolder) {
      // Only names containing ".." have a fixed result; "C:/x.txt" and "/abs" are checked only
      // through the final tree.
      const zipResult result = extractTo(handle, int(i), w.root() + "/" + name);
      if (name.find("..") != std::string::npos) {
        EXPECT_EQ(result, zipresult::createFailed) << name;
      }
    }
  }
  closeZipArchive(handle);
  // Only "/abs" below the root (as root + "//abs") may have been written.
  EXPECT_THAT(treeOf(w.outer()), testing::ElementsAre("root/", "root/abs"));
}

TEST(ZipExtract, SymbolicLinksOnTheWayAreNotFollowed) {
  ExtractWorld w;
  const std::string outside = w.outer() + "/outside";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, w.root() + "/link");
  ZipHandle* handle = w.open({Entry{"link/x.txt", "x"}, folder("link/sub/"), Entry{"final.txt", "new"}});
  ASSERT_NE(handle, nullptr);
  // The symbolic link lies on the way to the target, so writing through it is refused rather than
  // landing in outside.
  EXPECT_EQ(extractTo(handle, 0, "link/x.txt"), zipresult::createFailed);
  // The folder entry would make sub inside the link; it is refused the same way.
  EXPECT_EQ(extractTo(handle, 1, "unused"), zipresult::createFailed);
  // A link in the target's own place is replaced, not written through.
  writeBytes(outside + "/victim.txt", {'o', 'l', 'd'});
  // final.txt is itself a link into outside; success must replace the link, not write into
  // victim.txt.
  fs::create_symlink(outside + "/victim.txt", w.root() + "/final.txt");
  EXPECT_EQ(extractTo(handle, 2, "final.txt"), zipresult::success);
  closeZipArchive(handle);
  EXPECT_THAT(treeOf(outside), testing::ElementsAre("victim.txt"));
  EXPECT_EQ(readText(outside + "/victim.txt"), "old");
  EXPECT_FALSE(fs::is_symlink(w.root() + "/final.txt"));
  EXPECT_EQ(readText(w.root() + "/final.txt"), "new");
}

TEST(ZipExtract, ABadCheckSumIsReportedAndLeavesTheOldFile) {
  ExtractWorld w;
  const std::string data = "PAYLOAD-THAT-WILL-BE-CORRUPTED";
  const std::string path = w.world().path("corrupt.zip");
  writeBytes(path, withCorruptData(
                       archiveBytes(w.world().root(), {Entry{"c.txt", data, kUnixFile, kDefaultDos, {}, 0}}), data));
  ZipHandle* handle = openZipArchive(u16(path).c_str(), 0, zipFromFileName);
  ASSERT_NE(handle, nullptr);

  // An old file in the target's place must come through a failed extraction unchanged.
  writeBytes(w.root() + "/c.txt", {'o', 'l', 'd'});
  EXPECT_EQ(extractTo(handle, 0, "c.txt"), zipresult::corrupt);
  EXPECT_EQ(readText(w.root() + "/c.txt"), "old");
  EXPECT_THAT(treeOf(w.root()), testing::ElementsAre("c.txt"));  // no temporary left

  const std::string fdTarget = w.world().path("fd-target");
  int fd = open(fdTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The descriptor and memory kinds report the same corrupt result for the same entry.
  EXPECT_EQ(extractZipEntry(handle, 0, &fd, 0, zipFromHandle), zipresult::corrupt);
  close(fd);

  std::vector<char> buffer(data.size());
  EXPECT_EQ(extractZipEntry(handle, 0, buffer.data(), unsigned(buffer.size()), zipFromMemory), zipresult::corrupt);
  closeZipArchive(handle);
}

TEST(ZipExtract, DataShortOfItsDeclaredSizeIsNotAGoodFile) {
  ExtractWorld w;
  std::string data;
  for (int i = 0; i < 4000; ++i) data += std::to_string(i * 7919 % 10007);
  ZipHandle* handle = w.open({Entry{"big.txt", data}});
  ASSERT_NE(handle, nullptr);
  ZipEntry entry;
  ASSERT_EQ(getZipEntry(handle, 0, entry), zipresult::success);
  closeZipArchive(handle);
  const auto original = readBytes(w.world().path("kit.zip"));
  // The zip central directory header signature; with one entry, the first match is that entry's
  // record.
  const uint8_t centralSignature[] = {'P', 'K', 1, 2};
  const size_t central =
      size_t(std::search(original.begin(), original.end(), std::begin(centralSignature), std::end(centralSignature)) -
             original.begin());
  // std::search returns end when nothing matches, so central equals the size when the signature
  // was not found.
  ASSERT_LT(central, original.size());

  // Sizes patched in the local header (at 18 and 22) and the central one
  // (at 20 and 24), keeping the layout: a deflate stream cut short, and a
  // stream that ends before the size the entry claims.
  struct Case {
    const char* name;
    size_t localField, centralField;
    uint32_t value;
  } cases[] = {
      {"compressed size halved", 18, 20, uint32_t(entry.compressedSize / 2)},
      {"uncompressed size doubled", 22, 24, uint32_t(entry.uncompressedSize * 2)},
  };
  for (const auto& c : cases) {
    auto bytes = original;
    for (size_t at : {c.localField, central + c.centralField}) {
      // Writes value little-endian into both headers, so local and central records still agree
      // with each other.
      for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = uint8_t(c.value >> (8 * i));
    }
    const std::string path = w.world().path("cut.zip");
    writeBytes(path, bytes);
    handle = openZipArchive(u16(path).c_str(), 0, zipFromFileName);
    ASSERT_NE(handle, nullptr) << c.name;
    // Either a cut stream or one that ends early must fail rather than give a short file.
    EXPECT_NE(extractTo(handle, 0, "big.txt"), zipresult::success) << c.name;
    EXPECT_FALSE(fs::exists(w.root() + "/big.txt")) << c.name;
    // 1 MiB is far more than the data, so the memory result cannot be moreData for lack of room.
    std::vector<char> buffer(1 << 20);
    EXPECT_NE(extractZipEntry(handle, 0, buffer.data(), unsigned(buffer.size()), zipFromMemory), zipresult::success)
        << c.name;
    closeZipArchive(handle);
  }
}

// 40000 bytes through a 16384-byte buffer: 16384, then 16384 (32768 in all), then the last 7232,
// so two moreData calls and one success.
TEST(ZipExtract, IntoMemoryPartByPart) {
  ExtractWorld w;
  std::string big;
  for (int i = 0; i < 40000; ++i) big += char('a' + i % 26);
  ZipHandle* handle = w.open({Entry{"big", big}, Entry{"small", "tiny"}, Entry{"exact", std::string(16384, 'e')}});
  ASSERT_NE(handle, nullptr);
  std::vector<char> buffer(16384);
  std::string got;
  std::vector<zipResult> results;
  for (;;) {
    const zipResult r = extractZipEntry(handle, 0, buffer.data(), unsigned(buffer.size()), zipFromMemory);
    results.push_back(r);
    // A full buffer on moreData; on the last call only what is left, here 40000 - 32768 = 7232.
    const size_t size = r == zipresult::moreData ? buffer.size() : big.size() - got.size();
    got.append(buffer.data(), size);
    if (r != zipresult::moreData) break;
  }
  EXPECT_THAT(results, testing::ElementsAre(zipresult::moreData, zipresult::moreData, zipresult::success));
  EXPECT_EQ(got, big);
  // Exactly one buffer: done at once.
  EXPECT_EQ(extractZipEntry(handle, 2, buffer.data(), unsigned(buffer.size()), zipFromMemory), zipresult::success);
  // Another entry in between abandons the first and starts over on return.
  EXPECT_EQ(extractZipEntry(handle, 0, buffer.data(), 10, zipFromMemory), zipresult::moreData);
  EXPECT_EQ(extractZipEntry(handle, 1, buffer.data(), 10, zipFromMemory), zipresult::success);
  EXPECT_EQ(std::string(buffer.data(), 4), "tiny");
  EXPECT_EQ(extractZipEntry(handle, 0, buffer.data(), 10, zipFromMemory), zipresult::moreData);
  EXPECT_EQ(std::string(buffer.data(), 10), big.substr(0, 10));
  ZipEntry entry;
  // getZipEntry also drops the part-read extraction, so entry 0 starts over again below.
  EXPECT_EQ(getZipEntry(handle, 0, entry), zipresult::success);  // abandons again
  EXPECT_EQ(extractZipEntry(handle, 0, buffer.data(), 10, zipFromMemory), zipresult::moreData);
  EXPECT_EQ(std::string(buffer.data(), 10), big.substr(0, 10));
  // A null buffer and a zero size are both refused rather than treated as an empty read.
  EXPECT_EQ(extractZipEntry(handle, 0, nullptr, 10, zipFromMemory), zipresult::badArguments);
  EXPECT_EQ(extractZipEntry(handle, 0, buffer.data(), 0, zipFromMemory), zipresult::badArguments);
  EXPECT_EQ(closeZipArchive(handle), zipresult::success);
}

TEST(ZipExtract, ToADescriptorAtItsPosition) {
  ExtractWorld w;
  ZipHandle* handle = w.open({Entry{"d.txt", "delta", kUnixFile, dosDate(2001, 2, 3, 4, 5, 6)}});
  ASSERT_NE(handle, nullptr);
  const std::string path = w.world().path("out.bin");
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The entry is written at the descriptor's current position, after these five bytes, and nothing
  // before them is truncated.
  ASSERT_EQ(write(fd, "head:", 5), 5);
  EXPECT_EQ(extractZipEntry(handle, 0, &fd, 0, zipFromHandle), zipresult::success);
  close(fd);
  EXPECT_EQ(readText(path), "head:delta");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);  // 2001-02-03 04:05:06 as UTC
  closeZipArchive(handle);
}

TEST(ZipExtract, RefusesBadIndicesKindsAndTargets) {
  ExtractWorld w;
  ZipHandle* handle = w.open({Entry{"a.txt", "a"}, Entry{"b.txt", "b"}});
  ASSERT_NE(handle, nullptr);
  char buffer[4];
  // -1 must not mean "whatever entry is current".
  for (int index : {-1, -2, 2}) {
    // Each bad index is refused before anything is written, for memory and file targets alike.
    EXPECT_EQ(extractZipEntry(handle, index, buffer, sizeof buffer, zipFromMemory), zipresult::badArguments) << index;
    EXPECT_EQ(extractTo(handle, index, "x.txt"), zipresult::badArguments) << index;
  }
  // 0 and 4 are not source kinds the call accepts.
  EXPECT_EQ(extractZipEntry(handle, 0, buffer, sizeof buffer, 0), zipresult::badArguments);
  EXPECT_EQ(extractZipEntry(handle, 0, buffer, sizeof buffer, 4), zipresult::badArguments);
  EXPECT_EQ(extractZipEntry(handle, 0, nullptr, 0, zipFromHandle), zipresult::badArguments);
  // Targets that name no file, only folders or nothing, fail as createFailed.
  for (const char* target : {"", "dir/", ".", "sub/.."}) {
    EXPECT_EQ(extractTo(handle, 0, target), zipresult::createFailed) << target;
  }
  EXPECT_EQ(extractZipEntry(nullptr, 0, buffer, sizeof buffer, zipFromMemory), zipresult::badArguments);
  EXPECT_EQ(closeZipArchive(handle), zipresult::success);
  EXPECT_EQ(closeZipArchive(nullptr), zipresult::badArguments);
  // None of the refused calls left anything in root.
  EXPECT_THAT(treeOf(w.root()), testing::IsEmpty());
}

// What stands under the target's name decides whether the file is written
// there straight or beside it and renamed over it: either way the result is
// the entry's data, times and mode, with nothing left beside it, and a
// folder standing there is kept.
TEST(ZipExtract, WhateverStandsUnderTheNameEndsAsTheEntryOrIsKept) {
  struct Case {
    const char* name;
    std::function<void(const std::string& target, const std::string& outside)> prepare;
    zipResult result;
  } cases[] = {
      {"nothing", [](const std::string&, const std::string&) {}, zipresult::success},
      {"a file",
       [](const std::string& t, const std::string&) {
         writeBytes(t, {'o', 'l', 'd'});
       },
       zipresult::success},
      {"a read-only file",
       [](const std::string& t, const std::string&) {
         writeBytes(t, {'o', 'l', 'd'});
         // Even a file its owner cannot write is replaced, not written into.
         fs::permissions(t, fs::perms::owner_read);
       },
       zipresult::success},
      {"a dangling link",
       [](const std::string& t, const std::string& o) { fs::create_symlink(o + "/made-through-link", t); },
       zipresult::success},
      {"a folder", [](const std::string& t, const std::string&) { fs::create_directory(t); }, zipresult::createFailed},
  };
  const int64_t write = 1300000000;
  for (const auto& c : cases) {
    // A new world per case, so no case sees what another left.
    ExtractWorld w;
    const std::string outside = w.outer() + "/outside";
    fs::create_directories(outside);
    ZipHandle* handle = w.open({Entry{"sub/t.txt", "fresh", 0100444u << 16, kDefaultDos, unixTimeBlock(1, {write})}});
    ASSERT_NE(handle, nullptr) << c.name;
    fs::create_directories(w.root() + "/sub");
    const std::string target = w.root() + "/sub/t.txt";
    c.prepare(target, outside);
    EXPECT_EQ(extractTo(handle, 0, "sub/t.txt"), c.result) << c.name;
    closeZipArchive(handle);
    // A nonzero result, here only the folder case's createFailed, expects the folder kept; success
    // expects the file alone with nothing beside it.
    EXPECT_THAT(treeOf(w.root() + "/sub"), testing::ElementsAre(c.result ? "t.txt/" : "t.txt")) << c.name;
    EXPECT_TRUE(fs::is_empty(outside)) << c.name;
    if (c.result != zipresult::success) continue;
    EXPECT_FALSE(fs::is_symlink(target)) << c.name;
    EXPECT_EQ(readText(target), "fresh") << c.name;
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0) << c.name;
    EXPECT_EQ(st.st_mtim.tv_sec, write) << c.name;
    // The entry's read-only mode is applied even where a file already stood.
    EXPECT_EQ(st.st_mode & 0222, 0u) << c.name;
  }
}

// Entries of one folder are written through the folder reached for the
// first of them: when it is removed between two entries it is made again,
// and when it is swapped for a link to elsewhere nothing lands there.
TEST(ZipExtract, AFolderChangedBetweenEntriesIsNeitherLostNorFollowed) {
  ExtractWorld w;
  const std::string outside = w.outer() + "/outside";
  fs::create_directories(outside);
  ZipHandle* handle = w.open({Entry{"sub/a.txt", "a"}, Entry{"sub/b.txt", "b"}, Entry{"sub/c.txt", "c"}});
  ASSERT_NE(handle, nullptr);
  ASSERT_EQ(extractTo(handle, 0, "sub/a.txt"), zipresult::success);
  // sub is removed after the first entry; the next one must make it again.
  fs::remove_all(w.root() + "/sub");
  EXPECT_EQ(extractTo(handle, 1, "sub/b.txt"), zipresult::success);
  EXPECT_EQ(readText(w.root() + "/sub/b.txt"), "b");
  fs::rename(w.root() + "/sub", w.root() + "/moved");
  // sub now leads to outside; the result is not checked, only that nothing lands there.
  fs::create_directory_symlink(outside, w.root() + "/sub");
  extractTo(handle, 2, "sub/c.txt");
  closeZipArchive(handle);
  EXPECT_TRUE(fs::is_empty(outside));
}

// A kill in the middle of writing an entry leaves no file cut short under
// its name: nothing where nothing stood, the old file where one stood.
TEST(ZipExtract, AKillMidWriteLeavesNoPartialFileUnderTheName) {
  const std::string big = noiseText(1 << 20, 3);
  for (const bool oldFile : {false, true}) {
    SCOPED_TRACE(oldFile ? "over an old file" : "where nothing stood");
    ExtractWorld w;
    ZipHandle* handle = w.open({Entry{"sub/small.txt", "small"}, Entry{"sub/big.txt", big}});
    ASSERT_NE(handle, nullptr);
    fs::create_directories(w.root() + "/sub");
    if (oldFile) writeBytes(w.root() + "/sub/big.txt", {'o', 'l', 'd'});
    const int signal = killedAtWriteBeyond(64 * 1024, [&] {
      // small.txt is written well before 64 KiB, so it must survive the kill intact.
      extractTo(handle, 0, "sub/small.txt");
      extractTo(handle, 1, "sub/big.txt");
    });
    closeZipArchive(handle);
    EXPECT_EQ(signal, SIGKILL);
    EXPECT_EQ(readText(w.root() + "/sub/small.txt"), "small");
    if (oldFile) {
      EXPECT_EQ(readText(w.root() + "/sub/big.txt"), "old");
    } else {
      EXPECT_FALSE(fs::exists(w.root() + "/sub/big.txt"));
    }
  }
}

// A write the target cannot take (here past the file-size limit, the signal
// ignored) is writeFailed with the system's reason beside it, to a name or a
// descriptor alike, until the next call; data that does not check out
// carries no reason.
TEST(ZipExtract, AFailedWriteKeepsTheSystemsReasonBesideTheResult) {
  ExtractWorld w;
  const std::string data = "PAYLOAD-THAT-WILL-BE-CORRUPTED";
  const std::string path = w.world().path("mixed.zip");
  writeBytes(path,
             withCorruptData(archiveBytes(w.world().root(), {Entry{"big.txt", noiseText(1 << 20, 4)},
                                                             Entry{"c.txt", data, kUnixFile, kDefaultDos, {}, 0}}),
                             data));
  ZipHandle* handle = openZipArchive(u16(path).c_str(), 0, zipFromFileName);
  ASSERT_NE(handle, nullptr);
  const std::string seen = w.world().path("seen.txt");
  const std::string fdTarget = w.world().path("fd-target");
  const int code = testsupport::runInChild([&] {
    const rlimit size{64 * 1024, 64 * 1024};
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child;
    // if set-up fails the child returns 10 and the assertion on code reports it.
    if (std::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || setrlimit(RLIMIT_FSIZE, &size) != 0) return 10;
    std::string got;
    // Records each result with the write reason left by the same call.
    const auto note = [&got](zipResult result) {
      got += std::to_string(result) + " " + std::to_string(lastZipWriteError) + "\n";
    };
    note(extractTo(handle, 0, "big.txt"));
    note(extractTo(handle, 1, "c.txt"));
    const int fd = open(fdTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int target = fd;
    // The same entry to a descriptor fails the same way, with EFBIG as reason.
    note(extractZipEntry(handle, 0, &target, 0, zipFromHandle));
    close(fd);
    ZipEntry entry{};
    // A later successful call leaves the reason at 0.
    note(getZipEntry(handle, 0, entry));
    // The notes go to a file because the parent reads the results after the child has ended.
    writeBytes(seen, std::vector<uint8_t>(got.begin(), got.end()));
    return 0;
  });
  closeZipArchive(handle);
  ASSERT_EQ(code, 0);
  const auto line = [](zipResult result, int error) {
    return std::to_string(result) + " " + std::to_string(error) + "\n";
  };
  EXPECT_EQ(readText(seen), line(zipresult::writeFailed, EFBIG) + line(zipresult::corrupt, 0) +
                                line(zipresult::writeFailed, EFBIG) + line(zipresult::success, 0));
  // The failed write leaves no part of big.txt under its name.
  EXPECT_FALSE(fs::exists(w.root() + "/big.txt"));
}

TEST(ZipExtract, ReplacesAnExistingFile) {
  ExtractWorld w;
  // The old file is longer than the entry's data, so an exact "fresh" shows no old bytes are left
  // at its end.
  writeBytes(w.root() + "/r.txt", std::vector<uint8_t>(100, 'o'));
  ZipHandle* handle = w.open({Entry{"r.txt", "fresh"}});
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(extractTo(handle, 0, "r.txt"), zipresult::success);
  EXPECT_EQ(readText(w.root() + "/r.txt"), "fresh");
  closeZipArchive(handle);
}

}  // namespace
