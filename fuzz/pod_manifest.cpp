// Reads a manifest, writes it back and reads that again: the second reading
// must give the same map, and every entry must be two non-empty tokens.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "launcher/kvd/pod_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  PodManifest manifest;
  parseManifest(text, manifest);
  PodManifest again;
  parseManifest(formatManifest(manifest), again);
  if (again != manifest) std::abort();
  for (const auto& [id, version] : manifest) {
    if (id.empty() || version.empty()) std::abort();
    isSafeItemToken(id);
    isSafeItemName(version);
  }
  return 0;
}
