#include "platform/mapped_file.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_world.h"

namespace {

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads every byte, as a reader that trusts the size it was given does.
std::string readAll(const platform::MappedFile& file) {
  std::string bytes(file.size(), '\0');
  for (size_t i = 0; i < file.size(); ++i) bytes[i] = static_cast<char>(file.data()[i]);
  return bytes;
}

}  // namespace

TEST(MappedFile, HoldsTheBytesOfARegularFile) {
  testsupport::TempWorld world;
  const std::string path = world.path("data.bin");
  const std::string bytes = pattern(3 * 4096 + 17);
  writeFile(path, bytes);
  const auto file = platform::MappedFile::open(path);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(readAll(*file), bytes);

  writeFile(world.path("empty.bin"), "");
  const auto empty = platform::MappedFile::open(world.path("empty.bin"));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0u);

  EXPECT_EQ(platform::MappedFile::open(world.path("missing.bin")), nullptr);
  EXPECT_EQ(platform::MappedFile::open(world.path("")), nullptr) << "a folder is not a regular file";
}

// A file cut short while mapped: the pages it no longer covers read as zeros
// instead of ending the process; the bytes still covered keep their value.
TEST(MappedFile, AFileCutShortReadsAsZerosBeyondItsNewEnd) {
  testsupport::TempWorld world;
  const std::string path = world.path("data.bin");
  const std::string bytes = pattern(5 * 4096);
  writeFile(path, bytes);
  const auto file = platform::MappedFile::open(path);
  ASSERT_NE(file, nullptr);
  std::filesystem::resize_file(path, 4096 + 10);
  const std::string seen = readAll(*file);
  EXPECT_EQ(seen.substr(0, 4096 + 10), bytes.substr(0, 4096 + 10));
  EXPECT_EQ(seen.substr(2 * 4096), std::string(3 * 4096, '\0'));
}

// More files open at once than the guard follows: the rest are read into
// memory, so they too survive being cut short.
TEST(MappedFile, ManyFilesAtOnceAllSurviveBeingCutShort) {
  testsupport::TempWorld world;
  const std::string bytes = pattern(2 * 4096);
  std::vector<std::unique_ptr<platform::MappedFile>> files;
  std::vector<std::string> paths;
  for (int i = 0; i < 200; ++i) {
    paths.push_back(world.path("file" + std::to_string(i)));
    writeFile(paths.back(), bytes);
    files.push_back(platform::MappedFile::open(paths.back()));
    ASSERT_NE(files.back(), nullptr);
  }
  for (const std::string& path : paths) std::filesystem::resize_file(path, 0);
  for (const auto& file : files) {
    const std::string seen = readAll(*file);
    EXPECT_TRUE(seen == bytes || seen == std::string(bytes.size(), '\0'));
  }
}

// The guard's table is shared by every thread that maps files.
TEST(MappedFile, ThreadsMapCutAndReadAtOnce) {
  testsupport::TempWorld world;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&world, t] {
      const std::string path = world.path("thread" + std::to_string(t));
      for (int round = 0; round < 40; ++round) {
        writeFile(path, pattern(3 * 4096));
        const auto file = platform::MappedFile::open(path);
        ASSERT_NE(file, nullptr);
        if (round % 2 == 0) std::filesystem::resize_file(path, 100);
        const std::string seen = readAll(*file);
        EXPECT_EQ(seen.substr(0, 100), pattern(100));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// A bus error in memory that no MappedFile holds still ends the process.
TEST(MappedFileDeathTest, OtherBusErrorsStillEndTheProcess) {
  testsupport::TempWorld world;
  const std::string path = world.path("data.bin");
  writeFile(path, pattern(2 * 4096));
  const auto guarded = platform::MappedFile::open(path);  // the guard is installed
  ASSERT_NE(guarded, nullptr);
  EXPECT_DEATH(
      {
        const int fd = ::open(path.c_str(), O_RDONLY);
        auto* raw = static_cast<volatile const char*>(mmap(nullptr, 2 * 4096, PROT_READ, MAP_SHARED, fd, 0));
        ftruncate(::open(path.c_str(), O_WRONLY), 0);
        (void)raw[4096];
      },
      "");
}
