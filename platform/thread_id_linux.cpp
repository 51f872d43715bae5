#include "platform/thread_id.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::thread {

uint32_t currentId() {
  // Not cached: a forked child's thread keeps the parent's thread-locals.
  return static_cast<uint32_t>(::syscall(SYS_gettid));
}

}  // namespace platform::thread
