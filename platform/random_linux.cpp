/*
 * Fills a buffer from getrandom, looping over short reads and retrying when a signal interrupts;
 * any other error gives false.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform::random {

bool fill(void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = getrandom(bytes + done, size - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace platform::random
