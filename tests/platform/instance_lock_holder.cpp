// Takes the instance lock named by its argument and keeps it until killed;
// says "held" on standard output once it has it.
#include <unistd.h>

#include <cstdio>

#include "platform/instance_lock.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::InstanceLock lock(argv[1]);
  if (!lock.held()) return 1;
  std::puts("held");
  std::fflush(stdout);
  for (;;) pause();
}
