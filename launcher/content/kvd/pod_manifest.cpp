/*
 * Reads and writes the pods manifest text, and screens texts from the content library before they
 * become file names or manifest tokens. For ids and versions that pass isSafeItemToken, a map
 * written by formatManifest parses back to the same pairs, since such tokens hold no whitespace.
 */
#include "launcher/content/kvd/pod_manifest.h"

#include <cstdint>

namespace {

// The six ASCII blanks, tested directly, so bytes of 0x80 and above never count as blanks whatever
// the sign of char.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next whitespace-separated token from `at`; empty at the end.
std::string_view nextToken(std::string_view text, size_t& at) {
  while (at < text.size() && isSpace(text[at])) ++at;
  const size_t start = at;
  while (at < text.size() && !isSpace(text[at])) ++at;
  // When only blanks remain, start equals the text's size and the result is empty, which
  // parseManifest takes as the end.
  return text.substr(start, at - start);
}

}  // namespace

void parseManifest(std::string_view text, PodManifest& manifest) {
  size_t at = 0;
  for (;;) {
    const std::string_view id = nextToken(text, at);
    const std::string_view version = nextToken(text, at);
    // An empty id means the text is used up; an empty version means a lone last token, which is
    // dropped. Example: "a 1 b" yields only a → 1.
    if (id.empty() || version.empty()) return;
    // emplace leaves an existing key untouched, so for "a 1 a 2" the id a keeps 1.
    manifest.emplace(std::string(id), std::string(version));
  }
}

std::string formatManifest(const PodManifest& manifest) {
  std::string text;
  // The map's order makes the lines come out sorted by the bytes of the id.
  for (const auto& [id, version] : manifest) {
    text += id;
    text += ' ';
    text += version;
    text += "\r\n";
  }
  return text;
}

bool isSafeItemName(std::string_view name) {
  if (name.empty() || name.size() > kMaxItemTextLength) return false;
  // Any "..", even inside a name such as "a..b", is refused.
  if (name.find("..") != std::string_view::npos) return false;
  for (const char c : name) {
    // The uint8_t cast keeps bytes of 0x80 and above allowed, while NUL through 0x1F and DEL are
    // refused.
    if (c == '/' || c == '\\' || uint8_t(c) < 0x20 || c == 0x7F) return false;
  }
  // "." alone passes the loop and is refused here; ".." was already caught above.
  return name != ".";
}

bool isSafeItemToken(std::string_view token) {
  if (!isSafeItemName(token)) return false;
  for (const char c : token) {
    // Control characters were refused by isSafeItemName, so only the space itself is left to catch
    // here.
    if (isSpace(c)) return false;
  }
  return true;
}
