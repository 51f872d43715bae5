// Reading and writing SWF movie headers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "standins/mirplay/swf.h"

namespace {

using mirswf::ReadStatus;
using Bytes = std::vector<uint8_t>;

// A 550x400 movie at 12 fps with 2 frames and a red background, written out
// by hand: the frame rectangle has 15-bit fields (0, 11000, 0, 8000 twips).
const Bytes kHandWritten = {
    'F',  'W',  'S',  0x06, 0x2a, 0x00, 0x00, 0x00, 0x78, 0x00, 0x05, 0x5f, 0x00, 0x00, 0x0f, 0xa0, 0x00,  // RECT
    0x00, 0x0c,                                                                                            // 12.0 fps
    0x02, 0x00,                                                                                            // 2 frames
    0x43, 0x02, 0xff, 0x00, 0x00,                             // SetBackgroundColor
    0x3f, 0x03, 0x04, 0x00, 0x00, 0x00, 1,    2,    3,    4,  // tag 12 with a long length
    0x40, 0x00, 0x40, 0x00,                                   // ShowFrame x2
    0x00, 0x00,                                               // End
};

// Builds the compressed form of a movie. The eight header bytes are copied unchanged, so the
// length field still gives the uncompressed size. Everything after them is zlib-compressed at
// level 9 into a buffer sized by compressBound, then trimmed to the size compress2 reports.
// Callers must pass at least eight bytes, since compress2 is given plain.size() - 8.
Bytes compress(const Bytes& plain) {
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  Bytes file(8 + size);
  compress2(file.data() + 8, &size, plain.data() + 8, static_cast<uLong>(plain.size() - 8), 9);
  file.resize(8 + size);
  std::copy(plain.begin(), plain.begin() + 8, file.begin());
  // Only the first signature byte changes; the rest of the signature and the version stay as in
  // the plain file.
  file[0] = 'C';
  return file;
}

TEST(SwfReaderTest, HandWrittenMovie) {
  // Every expectation runs twice, on the plain fixture and on its compressed copy, so both read
  // paths must give the same movie.
  for (const Bytes& file : {kHandWritten, compress(kHandWritten)}) {
    mirswf::MovieInfo info;
    ASSERT_EQ(mirswf::readMovie(file.data(), file.size(), &info), ReadStatus::Ok);
    EXPECT_EQ(info.compressed, file[0] == 'C');
    EXPECT_EQ(info.version, 6);
    // The fixture holds 17 + 2 + 2 + 5 + 10 + 4 + 2 = 42 bytes, and the compressed copy keeps that
    // header value, so both forms report 42.
    EXPECT_EQ(info.fileLength, 42u);
    // Rectangle fields are in twips, twenty to a pixel: 11000 / 20 = 550 and 8000 / 20 = 400.
    EXPECT_EQ(info.widthPixels(), 550);
    EXPECT_EQ(info.heightPixels(), 400);
    EXPECT_DOUBLE_EQ(info.frameRate(), 12.0);
    EXPECT_EQ(info.frameCount, 2);
    EXPECT_TRUE(info.hasBackground);
    EXPECT_EQ(info.red, 0xff);
    EXPECT_EQ(info.green, 0);
    EXPECT_EQ(info.blue, 0);
    // Counts the ShowFrame tags actually walked, apart from the declared frame count; the fixture
    // has two of each.
    EXPECT_EQ(info.shownFrames, 2);
    EXPECT_TRUE(info.endTagFound);
  }
}

TEST(SwfReaderTest, RefusedFiles) {
  const Bytes packed = compress(kHandWritten);
  Bytes lyingLength = packed;
  lyingLength[4] = 0x10;  // 16 bytes: the data inflates to more
  Bytes huge = packed;
  // Raising the last byte of the header's length field pushes the declared size past the reader's
  // limit.
  huge[7] = 0x7f;
  // Dropping the last six bytes leaves a zlib stream that cannot finish inflating.
  Bytes truncatedPacked(packed.begin(), packed.end() - 6);
  struct Case {
    const char* label;
    Bytes bytes;
    ReadStatus status;
  } cases[] = {
      {"empty", {}, ReadStatus::TooShort},
      {"signature only", {'F', 'W', 'S', 6}, ReadStatus::TooShort},
      {"header without a rectangle", Bytes(kHandWritten.begin(), kHandWritten.begin() + 8), ReadStatus::TooShort},
      {"rectangle cut short", Bytes(kHandWritten.begin(), kHandWritten.begin() + 12), ReadStatus::TooShort},
      {"no frame count", Bytes(kHandWritten.begin(), kHandWritten.begin() + 19), ReadStatus::TooShort},
      {"LZMA", {'Z', 'W', 'S', 13, 0x26, 0, 0, 0, 0x78, 0}, ReadStatus::UnsupportedCompression},
      {"GIF", {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}, ReadStatus::NotAMovie},
      {"lower case", {'f', 'w', 's', 6, 0x26, 0, 0, 0, 0x78, 0}, ReadStatus::NotAMovie},
      {"bad zlib", {'C', 'W', 'S', 6, 0x26, 0, 0, 0, 1, 2, 3, 4}, ReadStatus::BadCompressedData},
      {"inflates past its length", lyingLength, ReadStatus::BadCompressedData},
      {"truncated zlib", truncatedPacked, ReadStatus::BadCompressedData},
      {"length past the limit", huge, ReadStatus::TooLarge},
  };
  // A fresh MovieInfo per case, so no field from an earlier read can hide a failure; the label is
  // printed with any mismatch.
  for (const auto& c : cases) {
    mirswf::MovieInfo info;
    EXPECT_EQ(mirswf::readMovie(c.bytes.data(), c.bytes.size(), &info), c.status) << c.label;
  }
  mirswf::MovieInfo info;
  // A null pointer with size zero is refused like the empty vector.
  EXPECT_EQ(mirswf::readMovie(nullptr, 0, &info), ReadStatus::TooShort);
}

TEST(SwfReaderTest, TagsPastTheEndStopTheWalk) {
  // A header that is whole, then a tag that claims more than is there.
  Bytes file(kHandWritten.begin(), kHandWritten.begin() + 21);
  // The appended bytes follow the 21-byte header, which runs from the signature through the frame
  // count.
  file.insert(file.end(), {0x3f, 0x02, 0xff, 0xff, 0x00, 0x00, 0xaa});
  mirswf::MovieInfo info;
  // A whole header is enough for Ok even when the tag walk cannot go on; the walk just stops.
  ASSERT_EQ(mirswf::readMovie(file.data(), file.size(), &info), ReadStatus::Ok);
  // Nothing after the overlong tag is taken: no background and no End tag, while header fields
  // such as the width are still filled in.
  EXPECT_FALSE(info.hasBackground);
  EXPECT_FALSE(info.endTagFound);
  EXPECT_EQ(info.widthPixels(), 550);
}

TEST(SwfWriterTest, WrittenMoviesReadBack) {
  struct Case {
    int width, height;
    double rate;
    uint16_t frames;
    bool background, compressed;
  } cases[] = {
      {700, 450, 24, 48, true, false},        {700, 450, 24, 48, true, true}, {1, 1, 0.5, 1, false, false},
      {8191, 8191, 255.5, 65535, true, true}, {550, 400, 12, 2, true, false},
  };
  // Each case writes a movie and reads it back, from a 1x1 half-fps movie without background up to
  // an 8191x8191, 255.5 fps, 65535-frame compressed one.
  for (const auto& c : cases) {
    mirswf::MovieOptions options;
    options.width = c.width;
    options.height = c.height;
    options.frameRate = c.rate;
    options.frameCount = c.frames;
    options.hasBackground = c.background;
    // The comma operator sets all three channels in one statement; only blue is checked below.
    options.red = 0x12, options.green = 0x34, options.blue = 0x56;
    options.compressed = c.compressed;
    const Bytes file = mirswf::writeMovie(options);
    mirswf::MovieInfo info;
    ASSERT_EQ(mirswf::readMovie(file.data(), file.size(), &info), ReadStatus::Ok) << c.width;
    EXPECT_EQ(info.compressed, c.compressed);
    EXPECT_EQ(info.widthPixels(), c.width);
    EXPECT_EQ(info.heightPixels(), c.height);
    // Rates like 0.5 and 255.5 must come back exactly, so the writer cannot round to whole frames
    // per second.
    EXPECT_DOUBLE_EQ(info.frameRate(), c.rate);
    EXPECT_EQ(info.frameCount, c.frames);
    EXPECT_EQ(info.shownFrames, c.frames);
    EXPECT_TRUE(info.endTagFound);
    EXPECT_EQ(info.hasBackground, c.background);
    if (c.background) {
      EXPECT_EQ(info.blue, 0x56);
    }
    if (!c.compressed) {
      // Only plain files are compared with their size: a compressed file's header carries the
      // inflated length, as the compressed fixture's 42 shows.
      EXPECT_EQ(info.fileLength, file.size());
    }
  }
  // The hand-written fixture is what the writer makes for the same movie,
  // apart from the extra tag it carries.
  mirswf::MovieOptions options;
  // hasBackground and compressed are left at their defaults, so the comparison holds only if those
  // give a plain file with a background tag.
  options.width = 550, options.height = 400, options.frameRate = 12, options.frameCount = 2;
  options.red = 0xff, options.green = 0, options.blue = 0, options.version = 6;
  Bytes expected = kHandWritten;
  // Bytes 26 to 35 are the ten-byte extra tag, after 21 header bytes and the five-byte background
  // tag.
  expected.erase(expected.begin() + 26, expected.begin() + 36);
  // The file length drops by those ten bytes, from 42 to 32.
  expected[4] = 32;
  EXPECT_EQ(mirswf::writeMovie(options), expected);
}

}  // namespace
