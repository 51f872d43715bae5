/*
 * Reads and writes the header of an SWF movie. readMovie checks the signature and, for a CWS file,
 * inflates the body with zlib into a buffer sized from the stated file length. readBody then uses
 * BitReader for the bit-packed frame rectangle, reads the 8.8 frame rate and the frame count, and
 * hands the rest to walkTags. walkTags counts ShowFrame tags and takes the background colour until
 * the End tag or the end of the data. writeMovie builds the same layout the other way, packing the
 * rectangle with BitWriter and adding short tag records, then puts the 8-byte header in front.
 */
#include "standins/mirplay/swf.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

namespace mirswf {
namespace {

constexpr int kTagEnd = 0;
constexpr int kTagShowFrame = 1;
constexpr int kTagSetBackgroundColor = 9;

// Little-endian; the caller makes sure four bytes remain.
uint32_t readU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t readU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Reads fields most significant bit first within each byte, as the rectangle record is packed;
// bit_ carries over from one read to the next.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool read(int bits, uint32_t* value) {
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
      const size_t byte = bit_ / 8;
      // A field running past the data fails without writing *value.
      if (byte >= size_) return false;
      result = result << 1 | ((data_[byte] >> (7 - bit_ % 8)) & 1u);
      ++bit_;
    }
    *value = result;
    return true;
  }
  bool readSigned(int bits, int32_t* value) {
    uint32_t raw = 0;
    if (!read(bits, &raw)) return false;
    // Sign extension when the top bit of the field is set: for 5 bits, raw 0b10110 (22) becomes 22
    // - 32 = -10. With 0 bits the value is 0.
    if (bits > 0 && bits < 32 && (raw & (1u << (bits - 1)))) raw |= ~0u << bits;
    *value = static_cast<int32_t>(raw);
    return true;
  }
  // Rounds up so the next byte-aligned field starts after a partly used byte: 5 + 4 * 15 = 65 bits
  // take 9 bytes.
  size_t bytesUsed() const { return (bit_ + 7) / 8; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t bit_ = 0;
};

// Each tag header is 16 bits: the code in the upper 10 bits and the length in the lower 6. A
// length of 0x3f means a 32-bit length follows. For example, 0x0043 is code 1 (ShowFrame) with
// length 3.
void walkTags(const uint8_t* p, size_t size, MovieInfo* info) {
  size_t at = 0;
  while (at + 2 <= size) {
    const uint16_t codeAndLength = readU16(p + at);
    at += 2;
    const int code = codeAndLength >> 6;
    size_t length = codeAndLength & 0x3f;
    if (length == 0x3f) {
      if (at + 4 > size) return;
      length = readU32(p + at);
      at += 4;
    }
    // Written as size - at so that a huge length cannot wrap around; at never exceeds size here. A
    // tag that overruns the data ends the walk quietly.
    if (length > size - at) return;
    if (code == kTagEnd) {
      info->endTagFound = true;
      return;
    }
    if (code == kTagShowFrame) ++info->shownFrames;
    // Only the first SetBackgroundColor that holds at least three bytes is kept.
    if (code == kTagSetBackgroundColor && length >= 3 && !info->hasBackground) {
      info->hasBackground = true;
      info->red = p[at];
      info->green = p[at + 1];
      info->blue = p[at + 2];
    }
    at += length;
  }
}

ReadStatus readBody(const uint8_t* p, size_t size, MovieInfo* info) {
  BitReader bits(p, size);
  uint32_t fieldBits = 0;
  if (!bits.read(5, &fieldBits)) return ReadStatus::TooShort;
  const int n = static_cast<int>(fieldBits);
  if (!bits.readSigned(n, &info->xMin) || !bits.readSigned(n, &info->xMax) || !bits.readSigned(n, &info->yMin) ||
      !bits.readSigned(n, &info->yMax)) {
    return ReadStatus::TooShort;
  }
  size_t at = bits.bytesUsed();
  // bytesUsed never exceeds size, because the reader stops at the end of the data, so this
  // subtraction cannot wrap.
  if (size - at < 4) return ReadStatus::TooShort;
  info->frameRate88 = readU16(p + at);
  info->frameCount = readU16(p + at + 2);
  at += 4;
  // Returns Ok even when the tags stop short; only a truncated rectangle or rate and count is an
  // error.
  walkTags(p + at, size - at, info);
  return ReadStatus::Ok;
}

// Bits a signed field needs to hold the value.
int signedBits(int32_t value) {
  // Negative values count the bits of their complement, so -1 needs 1 bit. For 11000 (550 pixels
  // in twips), the magnitude takes 14 bits, plus the sign bit gives 15.
  uint32_t magnitude = value < 0 ? ~static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  int bits = 1;
  while (magnitude != 0) {
    ++bits;
    magnitude >>= 1;
  }
  return bits;
}

// Mirrors BitReader by writing the most significant bit first. A new zero byte starts at each byte
// boundary, so the last byte is padded with zeros.
class BitWriter {
 public:
  void write(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      if (bit_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1u) bytes_.back() |= uint8_t(0x80 >> (bit_ % 8));
      ++bit_;
    }
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_ = 0;
};

void putU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(uint8_t(v));
  out->push_back(uint8_t(v >> 8));
}

// Only the short tag form is written, so a payload has to stay below 0x3f bytes for its length to
// fit the 6-bit field.
void putTag(std::vector<uint8_t>* out, int code, const std::vector<uint8_t>& payload) {
  putU16(out, uint16_t(code << 6 | int(payload.size())));
  out->insert(out->end(), payload.begin(), payload.end());
}

}  // namespace

const char* statusText(ReadStatus status) {
  switch (status) {
    case ReadStatus::Ok: return "ok";
    case ReadStatus::TooShort: return "too short";
    case ReadStatus::NotAMovie: return "not an SWF movie";
    case ReadStatus::UnsupportedCompression: return "unsupported compression";
    case ReadStatus::BadCompressedData: return "bad compressed data";
    case ReadStatus::TooLarge: return "too large";
  }
  return "unknown";
}

ReadStatus readMovie(const uint8_t* data, size_t size, MovieInfo* info) {
  *info = MovieInfo();
  // Resets info first, so every early return leaves defaults rather than stale values.
  if (data == nullptr || size < 8) return ReadStatus::TooShort;
  if (data[1] != 'W' || data[2] != 'S') return ReadStatus::NotAMovie;
  // The "WS" check comes first, so a ZWS file is reported as a movie with unsupported compression
  // rather than as no movie at all.
  if (data[0] == 'Z') return ReadStatus::UnsupportedCompression;
  if (data[0] != 'F' && data[0] != 'C') return ReadStatus::NotAMovie;
  info->compressed = data[0] == 'C';
  info->version = data[3];
  info->fileLength = readU32(data + 4);
  // An uncompressed body is read in place; the stated fileLength is not compared with size.
  if (!info->compressed) return readBody(data + 8, size - 8, info);

  // The cap comes before the buffer of fileLength - 8 bytes is allocated; a length under 8 would
  // wrap that size.
  if (info->fileLength > kMaxFileLength) return ReadStatus::TooLarge;
  if (info->fileLength < 8) return ReadStatus::BadCompressedData;
  std::vector<uint8_t> body(info->fileLength - 8);
  uLongf bodyLength = static_cast<uLongf>(body.size());
  // Inflated data longer than the stated length makes uncompress fail. Shorter output is accepted,
  // and bodyLength shrinks to it.
  if (uncompress(body.data(), &bodyLength, data + 8, static_cast<uLong>(size - 8)) != Z_OK) {
    return ReadStatus::BadCompressedData;
  }
  const MovieInfo header = *info;
  const ReadStatus status = readBody(body.data(), bodyLength, info);
  info->compressed = header.compressed;
  info->version = header.version;
  info->fileLength = header.fileLength;
  return status;
}

std::vector<uint8_t> writeMovie(const MovieOptions& options) {
  const int32_t xMax = options.width * kTwipsPerPixel;
  const int32_t yMax = options.height * kTwipsPerPixel;
  // For the default 550 x 400 pixels, xMax = 11000 and yMax = 8000 twips, so n = 15 and the
  // rectangle takes 5 + 60 = 65 bits, which is 9 bytes.
  const int n = std::max({signedBits(0), signedBits(xMax), signedBits(yMax)});
  BitWriter rect;
  rect.write(uint32_t(n), 5);
  for (int32_t v : {0, xMax, 0, yMax}) rect.write(static_cast<uint32_t>(v), n);

  std::vector<uint8_t> body = rect.bytes();
  // Held to the largest 8.8 value, 255 + 255/256; 24 fps becomes 6144 (0x1800).
  const double rate = std::clamp(options.frameRate, 0.0, 255.99609375);
  putU16(&body, uint16_t(std::lround(rate * 256.0)));
  putU16(&body, options.frameCount);
  if (options.hasBackground) putTag(&body, kTagSetBackgroundColor, {options.red, options.green, options.blue});
  for (int i = 0; i < options.frameCount; ++i) putTag(&body, kTagShowFrame, {});
  putTag(&body, kTagEnd, {});

  // The stated length is the uncompressed size even for CWS, which is how readMovie sizes its
  // inflate buffer. The defaults give 9 + 4 + 5 + 2 + 2 = 22 body bytes, so 30 in all.
  const uint32_t fileLength = uint32_t(8 + body.size());
  std::vector<uint8_t> payload = body;
  if (options.compressed) {
    // compressBound gives the worst-case packed size; the buffer is trimmed to the real length
    // afterwards.
    uLongf packedLength = compressBound(static_cast<uLong>(body.size()));
    payload.resize(packedLength);
    compress2(payload.data(), &packedLength, body.data(), static_cast<uLong>(body.size()), Z_BEST_COMPRESSION);
    payload.resize(packedLength);
  }
  std::vector<uint8_t> out(8 + payload.size());
  const uint8_t header[8] = {uint8_t(options.compressed ? 'C' : 'F'),
                             'W',
                             'S',
                             options.version,
                             uint8_t(fileLength),
                             uint8_t(fileLength >> 8),
                             uint8_t(fileLength >> 16),
                             uint8_t(fileLength >> 24)};
  std::copy(std::begin(header), std::end(header), out.begin());
  std::copy(payload.begin(), payload.end(), out.begin() + 8);
  return out;
}

bool writeMovieFile(const std::string& path, const MovieOptions& options) {
  const std::vector<uint8_t> bytes = writeMovie(options);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Reflects the state of the stream after the write, so a file that cannot be opened or written
  // gives false.
  return static_cast<bool>(out);
}

}  // namespace mirswf
