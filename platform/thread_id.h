// The system's id of the calling thread: unique among the live threads of
// the machine, and the same number that debuggers and /proc show.
#pragma once

#include <cstdint>

namespace platform::thread {

uint32_t currentId();

}  // namespace platform::thread
