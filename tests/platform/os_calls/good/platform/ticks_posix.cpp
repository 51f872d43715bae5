/*
 * Reads the clock in whole seconds, or 0 whenever TICKS_FROZEN is set.
 */
#include <time.h>

#include <cstdlib>

#include "platform/ticks.h"

namespace ticks {

int64_t now() { return std::getenv("TICKS_FROZEN") != nullptr ? 0 : int64_t(time(nullptr)); }

}  // namespace ticks
