// SWF movie headers as the stand-in player reads them from movie files.
#include <cstdint>
#include <cstdlib>

#include "standins/mirplay/swf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mirswf::MovieInfo info;
  if (mirswf::readMovie(data, size, &info) != mirswf::ReadStatus::Ok) return 0;
  if (info.compressed && info.fileLength > mirswf::kMaxFileLength) std::abort();
  volatile int sink = info.widthPixels() + info.heightPixels() + info.shownFrames;
  (void)sink;
  return 0;
}
