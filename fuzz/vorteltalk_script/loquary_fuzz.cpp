// Script dictionary files as they lie beside scripts. The input is the
// file's bytes; the localiser loads it for the locale "en_us" and each key of
// the file must translate to its value as the file format gives it (below),
// while a key the file lacks stays as it is. The last input line also serves
// as a locale: the dictionary path made from it is none, or a file right in
// the dictionaries' folder.
//
// The format, read independently here: UTF-8 (a leading byte-order mark
// dropped), lines ended by LF (a CR before it dropped), each trimmed of
// blanks; lines of two characters or fewer are skipped; a line enclosed in
// double quotes loses them; the key runs to the first "=", the value after
// it; a later line of a key wins.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fuzz/fuzz_support.h"
#include "scripting/riruru_string.h"
#include "vorteltalk/script/loquary_localizer.h"

namespace {

using RiRuru::String;

void require(bool condition) {
  if (!condition) std::abort();
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }

std::u16string trim(const std::u16string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && isBlank(text[begin])) ++begin;
  while (end > begin && isBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

std::map<std::u16string, std::u16string> entriesOf(std::string bytes) {
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  const std::u16string text = String::fromUtf8(bytes).text();
  std::map<std::u16string, std::u16string> entries;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(u'\n', at);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = trim(text.substr(at, end - at));
    at = end + 1;
    if (line.size() <= 2) continue;
    if (line.front() == u'"' && line.back() == u'"') line = line.substr(1, line.size() - 2);
    const size_t equals = line.find(u'=');
    entries[line.substr(0, equals)] = equals == std::u16string::npos ? std::u16string() : line.substr(equals + 1);
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& folder = fuzzsupport::privateFolder();
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(folder + "/en_us.dat", std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const String pathTemplate = String::fromUtf8(folder + "/{LOCALE}.dat");
  QvObjects::LoquaryLocalizer localizer(pathTemplate);

  const std::map<std::u16string, std::u16string> entries = entriesOf(bytes);
  for (const auto& [key, value] : entries) {
    if (key.compare(0, 3, u"$$$") != 0) continue;
    String text(key + u"=the default");
    require(localizer.localize(text, u"en_us", String()));
    require(text.text() == value);
  }
  String absent(u"$$$/fuzz/absent=the default");
  if (entries.count(u"$$$/fuzz/absent") == 0) {
    require(!localizer.localize(absent, u"en_us", String()) && absent.text() == u"$$$/fuzz/absent=the default");
  }

  // The last line as a locale.
  const std::string lastLine = bytes.substr(bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1);
  String text(u"$$$/fuzz/key=the default");
  localizer.localize(text, String::fromUtf8(lastLine), String());
  const std::string path = localizer.lastDictionaryPath().toUtf8();
  if (!path.empty()) {
    const std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
    require(normal.parent_path() == std::filesystem::path(folder));
  }
  return 0;
}
