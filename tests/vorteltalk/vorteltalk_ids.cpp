// Prints the per-user ids as this process finds them, once the file named
// by its argument exists, so that several processes can be let go at once.
// Says "waiting" first, when it has started and is about to wait.
//   vorteltalk_ids <go file>
#include <sys/stat.h>

#include <cstdio>

#include "vorteltalk/system/clock.h"
#include "vorteltalk/system/ids.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  struct stat st {};
  std::printf("waiting\n");
  std::fflush(stdout);
  // Spins rather than sleeps, so that all start within a moment.
  const double limit = QvObjects::getMonotonicMs() + 30000;
  while (stat(argv[1], &st) != 0 && QvObjects::getMonotonicMs() < limit) {
  }
  QvObjects::initPlatformIds();
  std::printf("%s %s\n", QvObjects::getUserId().c_str(), QvObjects::getDigestId().c_str());
  return 0;
}
