// Started by the process tests: writes its working folder, arguments, open
// descriptors and session to the file named by PROBE_OUT, then waits as long
// as "--sleep-ms=N" asks, and until the file "--wait-for=FILE" names exists,
// appends its arguments to the file PROBE_LOG names as one line, and ends
// with the code of "--exit=N".
#include <dirent.h>
#include <fcntl.h>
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
  std::string waitFor;
  std::string line;
  std::string report;
  char cwd[4096] = {};
  if (getcwd(cwd, sizeof cwd)) report += std::string("cwd=") + cwd + "\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    report += "arg=" + arg + "\n";
    if (arg.rfind("--exit=", 0) == 0) exitCode = std::atoi(arg.c_str() + 7);
    if (arg.rfind("--sleep-ms=", 0) == 0) sleepMs = std::atoi(arg.c_str() + 11);
    if (arg.rfind("--wait-for=", 0) == 0) waitFor = arg.substr(11);
    line += (i > 1 ? " " : "") + arg;
  }
  report += "fds=" + fds + "\n";
  report += std::string("own_session=") + (getsid(0) == getpid() ? "1" : "0") + "\n";

  if (const char* outPath = std::getenv("PROBE_OUT")) {
    const std::string temp = std::string(outPath) + ".tmp";
    std::ofstream(temp) << report;
    std::rename(temp.c_str(), outPath);
  }
  if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (!waitFor.empty() && access(waitFor.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (const char* logPath = std::getenv("PROBE_LOG")) {
    line += "\n";
    const int log = open(logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (log >= 0) {
      if (write(log, line.data(), line.size()) < 0) exitCode = 99;
      close(log);
    }
  }
  return exitCode;
}
