// Started by the process tests: writes its working folder, arguments, open
// descriptors and session to the file named by PROBE_OUT, then waits as long
// as "--sleep-ms=N" asks and ends with the code of "--exit=N".
#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

int main(int argc, char** argv) {
  // The descriptors first, before this program opens any of its own.
  std::string fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    const int own = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      const int fd = std::atoi(entry->d_name);
      if (fd != own) fds += std::to_string(fd) + ",";
    }
    closedir(dir);
  }

  int exitCode = 0;
  int sleepMs = 0;
  std::string report;
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd)) report += std::string("cwd=") + cwd + "\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    report += "arg=" + arg + "\n";
    if (arg.rfind("--exit=", 0) == 0) exitCode = std::atoi(arg.c_str() + 7);
    if (arg.rfind("--sleep-ms=", 0) == 0) sleepMs = std::atoi(arg.c_str() + 11);
  }
  report += "fds=" + fds + "\n";
  report += std::string("own_session=") + (getsid(0) == getpid() ? "1" : "0") + "\n";

  if (const char* outPath = std::getenv("PROBE_OUT")) {
    const std::string temp = std::string(outPath) + ".tmp";
    std::ofstream(temp) << report;
    std::rename(temp.c_str(), outPath);
  }
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  return exitCode;
}
