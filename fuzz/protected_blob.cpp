// Opens one blob with a real per-user key, made once in a private folder of
// the fuzzer's own. The input is the whole blob.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/data_protection.h"

namespace {

std::string& keyFolder() {
  static std::string folder;
  return folder;
}

void removeKeyFolder() {
  std::error_code ec;
  std::filesystem::remove_all(keyFolder(), ec);
}

bool makeKeyOnce() {
  std::string& folder = keyFolder();
  folder = std::filesystem::temp_directory_path().string() + "/zerin-fuzz-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) std::abort();
  std::atexit(removeKeyFolder);
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  std::vector<uint8_t> blob;
  if (!platform::data_protection::protect("seed", 4, &blob)) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = makeKeyOnce();
  (void)ready;
  // A buffer of exactly the blob's size, so any read past it is caught.
  std::unique_ptr<uint8_t[]> blob(new uint8_t[size == 0 ? 1 : size]);
  std::copy(data, data + size, blob.get());
  std::vector<uint8_t> out;
  platform::data_protection::unprotect(blob.get(), size, &out);
  return 0;
}
