#include "scripting/script_container.h"

#include <zlib.h>

#include <QString>
#include <QStringDecoder>
#include <chrono>
#include <cstring>
#include <fstream>

namespace QvScript {
namespace {

constexpr char kMagic[4] = {'Q', 'V', 'S', 'B'};
constexpr size_t kHeaderSize = 16;
constexpr uint8_t kVersion = 1;
constexpr uint8_t kFlagCompressed = 0x01;

// Little-endian: bytes 10 00 00 00 read as 16. The caller keeps at+3 inside bytes.
uint32_t readLE32(const std::string& bytes, size_t at) {
  return uint32_t(uint8_t(bytes[at])) | (uint32_t(uint8_t(bytes[at + 1])) << 8) |
         (uint32_t(uint8_t(bytes[at + 2])) << 16) | (uint32_t(uint8_t(bytes[at + 3])) << 24);
}

void appendLE32(std::string& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
}

uint32_t crcOf(const std::string& text) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

bool isUtf8(const std::string& bytes) {
  QStringDecoder decoder(QStringDecoder::Utf8);
  const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return !decoder.hasError();
}

}  // namespace

ScriptContainer::ScriptContainer(bool) {}

int ScriptContainer::decodeCompiled(const std::string& bytes, RiRuru::String& text) {
  // Cleared first, so every failure leaves text empty.
  text.clear();
  if (bytes.size() < kHeaderSize || std::memcmp(bytes.data(), kMagic, 4) != 0) return kErrBadCompiledScript;
  const uint8_t version = static_cast<uint8_t>(bytes[4]);
  const uint8_t flags = static_cast<uint8_t>(bytes[5]);
  // Unknown flag bits and non-zero reserved bytes are rejected, not ignored.
  if (version != kVersion || (flags & ~kFlagCompressed) != 0 || bytes[6] != 0 || bytes[7] != 0) {
    return kErrBadCompiledScript;
  }
  const uint32_t length = readLE32(bytes, 8);
  const uint32_t crc = readLE32(bytes, 12);
  // Checked before plain is sized, so a damaged length cannot cause a huge allocation.
  if (length > RiRuru::File::kMaxSize) return kErrBadCompiledScript;
  const std::string payload = bytes.substr(kHeaderSize);
  std::string plain;
  if (flags & kFlagCompressed) {
    plain.resize(length);
    uLongf produced = length;
    // uncompress wants a buffer; an empty text still needs one byte.
    char spare = 0;
    Bytef* out = length ? reinterpret_cast<Bytef*>(plain.data()) : reinterpret_cast<Bytef*>(&spare);
    uLongf room = length ? produced : 1;
    uLong consumed = static_cast<uLong>(payload.size());
    // uncompress2 reports the bytes it produced and consumed. Output shorter than length fails,
    // and so do payload bytes left after the zlib stream. Output longer than length does not fit
    // in room and fails too.
    if (uncompress2(out, &room, reinterpret_cast<const Bytef*>(payload.data()), &consumed) != Z_OK || room != length ||
        consumed != payload.size()) {
      return kErrBadCompiledScript;
    }
  } else {
    if (payload.size() != length) return kErrBadCompiledScript;
    plain = payload;
  }
  // The CRC covers the uncompressed text. The UTF-8 check keeps fromUtf8 from silently turning bad
  // bytes into U+FFFD.
  if (crcOf(plain) != crc || !isUtf8(plain)) return kErrBadCompiledScript;
  text = RiRuru::String::fromUtf8(plain);
  return RiRuru::kErrNone;
}

bool ScriptContainer::writeCompiled(const RiRuru::FileSpec& file, const RiRuru::String& text, bool compress) {
  std::string bytes;
  if (!encodeCompiled(text, compress, bytes)) return false;
  std::ofstream out(file.getNativePath(), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // This reads the stream's state after the write, so a file that cannot be opened also gives
  // false.
  return static_cast<bool>(out);
}

bool ScriptContainer::encodeCompiled(const RiRuru::String& text, bool compress, std::string& bytes) {
  const std::string plain = text.toUtf8();
  bytes.assign(kMagic, 4);
  bytes += static_cast<char>(kVersion);
  bytes += static_cast<char>(compress ? kFlagCompressed : 0);
  bytes += std::string(2, '\0');
  appendLE32(bytes, static_cast<uint32_t>(plain.size()));
  appendLE32(bytes, crcOf(plain));
  if (compress) {
    uLongf room = compressBound(static_cast<uLong>(plain.size()));
    std::string packed(room, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &room, reinterpret_cast<const Bytef*>(plain.data()),
                  static_cast<uLong>(plain.size()), Z_BEST_COMPRESSION) != Z_OK) {
      return false;
    }
    // compress2 sets room to the size it produced; compressBound gave only the worst case.
    packed.resize(room);
    bytes += packed;
  } else {
    bytes += plain;
  }
  return true;
}

int ScriptContainer::compileFile(const RiRuru::FileSpec& file) {
  std::string bytes;
  if (!RiRuru::File::readBytes(file, bytes)) return RiRuru::kErrNotFound;
  RiRuru::String text;
  if (file.getExtension() == u"qvsbin") {
    const int code = decodeCompiled(bytes, text);
    if (code != RiRuru::kErrNone) return code;
  } else {
    // fromUtf8 keeps a leading U+FEFF, so a UTF-8 byte-order mark is dropped here.
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) bytes.erase(0, 3);
    text = RiRuru::String::fromUtf8(bytes);
  }
  addScript(text, file.getPath());
  return RiRuru::kErrNone;
}

namespace {

// Takes what the caller's filter takes, collecting it for the walk.
class CollectingFilter : public RiRuru::FileFilter {
 public:
  CollectingFilter(RiRuru::FileFilter* inner, bool recurse) : inner_(inner), recurse_(recurse) {}
  bool filter(const RiRuru::FileSpec& entry) override {
    // Folders are taken only with recurse. A file is taken when there is no inner filter, or when
    // the inner filter matches its name and takes it.
    if (entry.isFolder() ? recurse_ : (!inner_ || (inner_->matches(entry.getName()) && inner_->filter(entry)))) {
      entries_.push_back(entry);
    }
    return true;
  }
  std::vector<RiRuru::FileSpec> entries_;

 private:
  RiRuru::FileFilter* inner_;
  bool recurse_;
};

}  // namespace

int ScriptContainer::compile(const RiRuru::FileSpec& file, bool recurse, RiRuru::FileFilter* filter) {
  if (!file.isFolder()) return compileFile(file);
  CollectingFilter collect(filter, recurse);
  RiRuru::Folder(file).iterate(collect);
  // Entries are compiled after iterate returns, in the order they were collected. The first
  // failure stops the loop; scripts already added stay.
  for (const RiRuru::FileSpec& entry : collect.entries_) {
    const int code = entry.isFolder() ? compile(entry, recurse, filter) : compileFile(entry);
    if (code != RiRuru::kErrNone) return code;
  }
  return RiRuru::kErrNone;
}

void ScriptContainer::addScript(const RiRuru::String& text, const RiRuru::String& fileName) {
  scripts_.push_back(Script{text, fileName});
}

int ScriptContainer::execute(Engine* engine, int timeLimitMs, RiRuru::Variant* result) {
  if (result) result->erase();
  if (!engine) return RiRuru::kErrBadArgument;
  using Clock = std::chrono::steady_clock;
  // A limit of zero or below falls back to kDefaultTimeLimitMs.
  const int limit = timeLimitMs > 0 ? timeLimitMs : kDefaultTimeLimitMs;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit);
  int code = RiRuru::kErrNone;
  for (const Script& script : scripts_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Each script gets what remains of the shared deadline, but at least 1 ms. Example: with 1000
    // ms and a first script that takes 700 ms, the second gets about 300 ms. Every script is given
    // the same result.
    code = engine->evaluate(script.text, result, script.fileName, static_cast<int>(std::max<long long>(left, 1)));
    if (code != RiRuru::kErrNone) break;
  }
  return code;
}

RiRuru::String ScriptContainer::errorMessage(Engine* engine) {
  return engine ? engine->getErrorMessage() : RiRuru::String();
}

}  // namespace QvScript
