/*
 * Closes POSIX descriptors: reset closes silently before taking the new value; close releases
 * first and reports whether closing succeeded.
 */
#include "platform/descriptor.h"

#include <unistd.h>

#include "platform/descriptor_posix.h"

namespace platform {

void Descriptor::reset(NativeDescriptor native) {
  if (valid()) ::close(fdOf(get()));
  native_ = native < 0 ? kNoDescriptor : native;
}

bool Descriptor::close() {
  if (!valid()) return false;
  const int fd = static_cast<int>(release());
  return ::close(fd) == 0;
}

}  // namespace platform
