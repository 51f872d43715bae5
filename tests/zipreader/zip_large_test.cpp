// Entries above 4 GiB, made at test time by Info-ZIP zip and 7-Zip from a
// pipe of zeros (a few MB on disk) and extracted whole. Long: run only with
// ZERIN_LONG_TESTS=1.
#include <fcntl.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_world.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_fixture.h"

namespace {

using namespace ziptest;

constexpr int64_t kLarge = 4400000000;

TEST(ZipLarge, EntriesAbove4GiBFromTheArchivers) {
  if (std::getenv("ZERIN_LONG_TESTS") == nullptr) GTEST_SKIP() << "long test: set ZERIN_LONG_TESTS=1 to run it";
  testsupport::TempWorld world;
  const std::string zeros = "head -c " + std::to_string(kLarge) + " /dev/zero | ";
  struct Case {
    const char* tool;
    std::string command;
  } cases[] = {
      {"zip", zeros + "zip -q -1 - - > big.zip"},
      {"7zz", zeros + "7zz a -tzip -mx1 -sibig.bin big.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!toolInstalled(c.tool)) {
      std::cout << c.tool << " is not installed: its case is skipped\n";
      continue;
    }
    std::filesystem::remove(world.root() + "/big.zip");
    ASSERT_TRUE(runIn(world.root(), c.command));
    const std::u16string path = u16(world.root() + "/big.zip");
    ZipHandle* handle = openZipArchive(path.c_str(), 0, zipFromFileName);
    ASSERT_NE(handle, nullptr) << lastZipResult;
    ZipEntry entry;
    ASSERT_EQ(getZipEntry(handle, 0, entry), zipresult::success);
    EXPECT_EQ(entry.uncompressedSize, kLarge);
    // Into a descriptor that takes everything: the reader checks the size
    // and the check sum of all of it.
    int sink = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(sink, 0);
    EXPECT_EQ(extractZipEntry(handle, 0, &sink, 0, zipFromHandle), zipresult::success);
    close(sink);
    closeZipArchive(handle);
  }
}

}  // namespace
