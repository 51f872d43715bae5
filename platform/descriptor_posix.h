// The descriptor number behind a platform descriptor, for the POSIX
// implementation files of this folder; nothing outside platform/ includes it.
#pragma once

#include "platform/descriptor.h"

namespace platform {

inline int fdOf(DescriptorRef descriptor) { return static_cast<int>(descriptor.native()); }

}  // namespace platform
