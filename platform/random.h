// Random bytes from the system's generator, for ids and names that others
// must not guess.
#pragma once

#include <cstddef>

namespace platform::random {

// Fills `size` bytes at `buffer`; false when the system has no randomness to
// give (the buffer may then be partly written).
bool fill(void* buffer, size_t size);

}  // namespace platform::random
