// Protected blobs with a real per-user key, made once in a private folder of
// the target's own. The input is used twice:
// - as a blob to open: only a blob sealed with this key opens, so the input
//   must be refused and nothing handed out;
// - as data to seal: the blob opens to the same bytes, and the same blob with
//   one byte changed, or cut short, opens to nothing. The first input bytes
//   choose the changed byte, its new value and the cut.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/data_protection.h"

namespace {

namespace dp = platform::data_protection;

bool makeKeyOnce() {
  setenv("XDG_CONFIG_HOME", fuzzsupport::privateFolder().c_str(), 1);
  std::vector<uint8_t> blob;
  if (!dp::protect("seed", 4, &blob)) std::abort();
  return true;
}

// Opens `size` bytes from a buffer of exactly that size, so any read past
// the blob is caught. What a refusal hands out must be nothing.
bool open(const uint8_t* data, size_t size, std::vector<uint8_t>* out) {
  std::unique_ptr<uint8_t[]> blob(new uint8_t[size == 0 ? 1 : size]);
  std::copy(data, data + size, blob.get());
  out->assign(3, 0xAA);  // left-overs of an earlier use
  const bool opened = dp::unprotect(blob.get(), size, out);
  if (!opened && !out->empty()) std::abort();
  return opened;
}

size_t pick(const uint8_t* data, size_t size, size_t at) {
  size_t value = 0;
  for (size_t i = at; i < at + 4 && i < size; ++i) value = value << 8 | data[i];
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = makeKeyOnce();
  (void)ready;
  std::vector<uint8_t> out;

  // Nobody can forge a tag for our key.
  if (open(data, size, &out)) std::abort();

  std::vector<uint8_t> blob;
  if (!dp::protect(data, size, &blob)) std::abort();
  if (blob.size() != size + dp::kBlobOverhead) std::abort();
  if (!open(blob.data(), blob.size(), &out)) std::abort();
  if (!std::equal(out.begin(), out.end(), data, data + size) || out.size() != size) std::abort();

  std::vector<uint8_t> changed = blob;
  const size_t at = pick(data, size, 0) % changed.size();
  const uint8_t flip = static_cast<uint8_t>(size > 4 ? data[4] : 0);
  changed[at] ^= flip == 0 ? 0x01 : flip;
  if (open(changed.data(), changed.size(), &out)) std::abort();

  const size_t cut = pick(data, size, 5) % blob.size();
  if (open(blob.data(), cut, &out)) std::abort();
  return 0;
}
