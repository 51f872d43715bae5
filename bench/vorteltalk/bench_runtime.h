// The private world of one benchmark run: a temporary runtime folder for the
// mailslots and fixed ids, shared by the messaging benchmarks.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vorteltalk/system/ids.h"

namespace vtbench {

constexpr const char* kUser = "BENCH";

// Returns true, so that it can run before the members that need the folder.
inline bool useTemporaryRuntime() {
  static std::string folder;
  if (!folder.empty()) return true;
  char pattern[] = "/tmp/vorteltalk-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return true;
  folder = pattern;
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  QvObjects::setPlatformIds(kUser, "B3NCHK3Y");
  return true;
}

// Forks a child that runs body with the write end of a pipe, on which it
// sends 'y' once it is ready ('n' when it cannot serve); body never returns.
// The child's id, with its answer in answer ('n' when none came).
inline pid_t forkReady(void (*body)(int readyFd), char& answer) {
  answer = 'n';
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    body(ready[1]);
    _exit(0);
  }
  close(ready[1]);
  if (child > 0) (void)!read(ready[0], &answer, 1);
  close(ready[0]);
  return child;
}

// Ends a child that forkReady started.
inline void stopChild(pid_t child) {
  if (child <= 0) return;
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

}  // namespace vtbench
