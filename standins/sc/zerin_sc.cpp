// Records its command line and succeeds, so tests and the demo can see which
// service commands the launcher gave.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  line += '\n';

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
