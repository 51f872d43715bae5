// Reads a manifest, writes it back and reads that again: the second reading
// must give the same map, and every entry must be two non-empty tokens. The
// name checks run on every token, every line and the whole input: a name
// they accept must stay one plain part of a file name inside the pods
// folder, which a path library says independently.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "launcher/content/kvd/pod_manifest.h"

namespace {

// One file-name part that stays in its folder and holds nothing a terminal
// or a line-based file would read as a control.
bool isPlainPart(std::string_view name) {
  for (const char c : name) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || c == '\\') return false;
  }
  const std::filesystem::path folder("/pods");
  const std::filesystem::path joined = (folder / std::filesystem::path(name)).lexically_normal();
  return joined.parent_path() == folder && joined.filename() == std::filesystem::path(name);
}

void checkName(std::string_view name) {
  const bool token = isSafeItemToken(name);
  if (isSafeItemName(name) && !isPlainPart(name)) std::abort();
  if (token && !isSafeItemName(name)) std::abort();
  // A token is read back from the manifest as one token.
  if (token) {
    PodManifest one;
    parseManifest(std::string(name) + " 1", one);
    if (one.size() != 1 || one.begin()->first != name) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PodManifest manifest;
  parseManifest(text, manifest);
  PodManifest again;
  parseManifest(formatManifest(manifest), again);
  if (again != manifest) std::abort();
  for (const auto& [id, version] : manifest) {
    if (id.empty() || version.empty()) std::abort();
    checkName(id);
    checkName(version);
  }
  checkName(text);
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    checkName(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
