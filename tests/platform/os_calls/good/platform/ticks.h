// A clock its callers read without seeing the system's timespec.
#pragma once

#include <cstdint>

namespace ticks {

int64_t now();  // never a time_t

}  // namespace ticks
