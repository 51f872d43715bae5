// The header of an SWF movie: reading it (uncompressed "FWS" and zlib "CWS"
// files) and writing small valid movies for tests and the demo.
//
// Layout: 3-byte signature, version byte, 32-bit little-endian length of the
// whole uncompressed file; then (zlib-compressed in a CWS file) the frame
// rectangle in twips as a bit-packed record, the frame rate as 8.8 fixed
// point, the frame count, and tag records up to the End tag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirswf {

constexpr int kTwipsPerPixel = 20;
constexpr uint32_t kMaxFileLength = 64u * 1024 * 1024;

enum class ReadStatus {
  Ok,
  TooShort,                // ends inside the header
  NotAMovie,               // no FWS or CWS signature
  UnsupportedCompression,  // a ZWS (LZMA) movie
  BadCompressedData,       // CWS data that does not inflate
  TooLarge,                // a stated length past kMaxFileLength
};

const char* statusText(ReadStatus status);

struct MovieInfo {
  bool compressed = false;
  uint8_t version = 0;
  uint32_t fileLength = 0;
  int32_t xMin = 0, xMax = 0, yMin = 0, yMax = 0;  // twips
  uint16_t frameRate88 = 0;                        // 8.8 fixed point
  uint16_t frameCount = 0;
  bool hasBackground = false;
  uint8_t red = 0, green = 0, blue = 0;
  int shownFrames = 0;  // ShowFrame tags met
  bool endTagFound = false;

  int widthPixels() const { return (xMax - xMin) / kTwipsPerPixel; }
  int heightPixels() const { return (yMax - yMin) / kTwipsPerPixel; }
  double frameRate() const { return frameRate88 / 256.0; }
};

// Reads the header and walks the tags for the background colour. Tags past
// the end of the data are not an error: the walk stops there.
ReadStatus readMovie(const uint8_t* data, size_t size, MovieInfo* info);

struct MovieOptions {
  int width = 550;  // pixels
  int height = 400;
  double frameRate = 24.0;
  uint16_t frameCount = 1;
  bool hasBackground = true;
  uint8_t red = 255, green = 255, blue = 255;
  bool compressed = false;
  uint8_t version = 10;
};

// A valid minimal movie: header, background colour, one ShowFrame tag per
// frame, End tag.
std::vector<uint8_t> writeMovie(const MovieOptions& options);

// Writes the movie to a file; false when the file cannot be written.
bool writeMovieFile(const std::string& path, const MovieOptions& options);

}  // namespace mirswf
