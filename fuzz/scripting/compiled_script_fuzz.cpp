// Compiled start-up scripts. The input is read two ways:
// - as a compiled file: one that reads holds what its header says (the
//   text's length and CRC-32), and written again the same way it reads the
//   same; written without compression it is the input itself. One that does
//   not read gives no text.
// - as script text: both compiled forms of it read back as it, and in the
//   uncompressed form every changed byte and every cut is refused (the
//   CRC-32 finds any one changed byte).
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "scripting/script_container.h"

namespace {

using QvScript::ScriptContainer;

uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value |= uint32_t(uint8_t(bytes[at + i])) << (8 * i);
  return value;
}

bool decodes(const std::string& bytes, RiRuru::String& text) {
  text = u"left over";
  const int code = ScriptContainer::decodeCompiled(bytes, text);
  if (code != 0 && (code != QvScript::kErrBadCompiledScript || !text.isEmpty())) std::abort();
  return code == 0;
}

std::string encoded(const RiRuru::String& text, bool compress) {
  std::string bytes;
  if (!ScriptContainer::encodeCompiled(text, compress, bytes)) std::abort();
  return bytes;
}

void checkCompiledFile(const std::string& bytes) {
  RiRuru::String text;
  if (!decodes(bytes, text)) return;
  const std::string plain = text.toUtf8();
  if (bytes.compare(0, 4, "QVSB") != 0 || le32(bytes, 8) != plain.size()) std::abort();
  const auto crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size())));
  if (le32(bytes, 12) != crc) std::abort();
  const bool compressed = (bytes[5] & 1) != 0;
  const std::string again = encoded(text, compressed);
  RiRuru::String back;
  if (!decodes(again, back) || !(back == text)) std::abort();
  if (!compressed && again != bytes) std::abort();
}

void checkScriptText(const std::string& input) {
  const RiRuru::String text = RiRuru::String::fromUtf8(input);
  RiRuru::String back;
  const std::string packed = encoded(text, true);
  if (!decodes(packed, back) || !(back == text)) std::abort();
  const std::string plain = encoded(text, false);
  if (!decodes(plain, back) || !(back == text)) std::abort();

  // The input's first bytes choose the byte to change, its change and the cut.
  uint32_t pick = 0;
  for (size_t i = 0; i < 4 && i < input.size(); ++i) pick = pick << 8 | uint8_t(input[i]);
  std::string changed = plain;
  const uint8_t flip = input.size() > 4 && input[4] != 0 ? uint8_t(input[4]) : 0x01;
  changed[pick % changed.size()] = static_cast<char>(changed[pick % changed.size()] ^ flip);
  if (decodes(changed, back)) std::abort();
  if (decodes(plain.substr(0, (pick >> 8) % plain.size()), back)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  checkCompiledFile(input);
  checkScriptText(input);
  return 0;
}
