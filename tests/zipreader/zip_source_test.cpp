// The byte source under minizip.
#include "zipreader/zip_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_world.h"
#include "zipreader/zip_fixture.h"

namespace {

// The position runs from 0 to 10 inclusive. A seek outside that returns 22 and leaves the position
// unchanged, an unknown origin 3 returns 19, and INT64_MAX from the current position is refused
// rather than wrapping.
TEST(ZipSource, MemorySeeksStayInsideTheBlock) {
  const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  zipResult error;
  ZipSource* source = zipSourceOpen(block, sizeof block, zipFromMemory, error);
  ASSERT_NE(source, nullptr);
  struct Case {
    int64_t offset;
    int origin;
    int result;
    int64_t position;  // after the seek
  } cases[] = {
      {4, 0, 0, 4},    {3, 1, 0, 7},   {-2, 2, 0, 8}, {0, 2, 0, 10}, {11, 0, 22, 10},       {-11, 2, 22, 10},
      {-1, 0, 22, 10}, {1, 1, 22, 10}, {0, 0, 0, 0},  {5, 3, 19, 0}, {INT64_MAX, 1, 22, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zipSourceSeek(source, c.offset, c.origin), c.result) << c.offset << " from " << c.origin;
    EXPECT_EQ(zipSourceTell(source), c.position) << c.offset << " from " << c.origin;
  }
  // Failed seeks are reported only through their results and do not set the source's error state.
  EXPECT_FALSE(zipSourceError(source));
  zipSourceClose(source);
  delete source;
}

TEST(ZipSource, ReadsWholeItemsAndStopsAtTheEnd) {
  const uint8_t block[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  zipResult error;
  ZipSource* source = zipSourceOpen(block, sizeof block, zipFromMemory, error);
  ASSERT_NE(source, nullptr);
  uint8_t out[16] = {};
  ASSERT_EQ(zipSourceSeek(source, 6, 0), 0);
  // Four bytes left: one whole item, and the position at the end.
  EXPECT_EQ(zipSourceRead(out, 3, 2, source), 1u);
  EXPECT_EQ(out[0], 6);
  // With item size 3 and count 2, only bytes 6 to 8 make a whole item, yet out[3] shows the
  // leftover byte 9 is copied too.
  EXPECT_EQ(out[3], 9);
  EXPECT_EQ(zipSourceTell(source), 10);
  // At the end, a read gives zero items.
  EXPECT_EQ(zipSourceRead(out, 1, 5, source), 0u);
  delete source;
}

TEST(ZipSource, DescriptorPositionsCountFromWhereTheArchiveStarts) {
  testsupport::TempWorld world;
  const std::string path = world.path("bytes.bin");
  ziptest::writeBytes(path, {'x', 'x', 'x', 'a', 'b', 'c', 'd'});
  int fd = open(path.c_str(), O_RDONLY);
  ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
  zipResult error;
  // Size 0 with a descriptor: the descriptor's current position, 3, becomes offset zero of the
  // source.
  ZipSource* source = zipSourceOpen(&fd, 0, zipFromHandle, error);
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(source->seekable);
  EXPECT_EQ(source->initialOffset, 3);
  EXPECT_EQ(zipSourceSeek(source, 0, 2), 0);
  // Seven bytes in the file minus the three before the start gives 4.
  EXPECT_EQ(zipSourceTell(source), 4);
  EXPECT_EQ(zipSourceSeek(source, 1, 0), 0);
  char out[3];
  EXPECT_EQ(zipSourceRead(out, 1, 3, source), 3u);
  EXPECT_EQ(std::string(out, 3), "bcd");
  // Unlike lseek, a seek past the end of a descriptor source is refused with 22.
  EXPECT_EQ(zipSourceSeek(source, 1, 2), 22);
  zipSourceClose(source);
  EXPECT_EQ(source->handle.native(), -1);
  delete source;
  // The caller's descriptor is its own.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  close(fd);
}

}  // namespace
