// Records its command line and succeeds, so tests and the demo can see which
// service commands the launcher gave, in the order they ended.
//   ZERIN_SC_HOLD_CONFIG  a file: a "config" call, as a slow one would, ends
//                         (and records itself) only once the file exists, or
//                         after two minutes
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

void holdWhileMissing(const char* file) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (access(file, F_OK) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\n';

  const char* hold = std::getenv("ZERIN_SC_HOLD_CONFIG");
  if (argc > 1 && std::strcmp(argv[1], "config") == 0 && hold != nullptr && *hold != '\0') holdWhileMissing(hold);

  const char* logPath = std::getenv("ZERIN_SC_LOG");
  if (logPath == nullptr || *logPath == '\0') {
    std::fputs(line.c_str(), stdout);
    return 0;
  }
  const int fd = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror("zerin-sc: cannot open the log");
    return 1;
  }
  // One write under a lock keeps lines of concurrent calls whole.
  flock(fd, LOCK_EX);
  const ssize_t written = write(fd, line.data(), line.size());
  flock(fd, LOCK_UN);
  close(fd);
  return written == static_cast<ssize_t>(line.size()) ? 0 : 1;
}
