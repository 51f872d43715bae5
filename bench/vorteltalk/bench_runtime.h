// The private world of one benchmark run: a temporary runtime folder for the
// mailslots and fixed ids, shared by the messaging benchmarks, and the
// processes they fork.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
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

// A process forked to time round trips of its own in batches, for a side
// whose library must not start in this process (the processes forked from
// it later would inherit it): asked for a count on its channel, it answers
// with the microseconds per round trip, negative when one failed.
class BatchTimer {
 public:
  BatchTimer() = default;
  ~BatchTimer() {
    if (channel_ >= 0) close(channel_);
    stopChild(child_);
  }
  BatchTimer(const BatchTimer&) = delete;
  BatchTimer& operator=(const BatchTimer&) = delete;

  // Forks a child that runs body with its end of the channel and the write
  // end of a pipe, on which it sends 'y' once it is ready ('n' when it
  // cannot serve); body never returns. True when it said 'y'.
  bool start(void (*body)(int channel, int readyFd)) {
    int pair[2];
    int ready[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
    if (pipe(ready) != 0) {
      close(pair[0]);
      close(pair[1]);
      return false;
    }
    child_ = fork();
    if (child_ == 0) {
      close(pair[0]);
      close(ready[0]);
      body(pair[1], ready[1]);
      _exit(0);
    }
    close(pair[1]);
    close(ready[1]);
    channel_ = pair[0];
    char answer = 'n';
    if (child_ > 0) (void)!read(ready[0], &answer, 1);
    close(ready[0]);
    return child_ > 0 && answer == 'y';
  }

  // Microseconds per round trip over count round trips in a row; negative
  // when one failed or the child is gone.
  double timeBatch(int count) {
    const int32_t asked = count;
    double perTrip = -1;
    if (write(channel_, &asked, sizeof asked) != sizeof asked) return -1;
    if (read(channel_, &perTrip, sizeof perTrip) != sizeof perTrip) return -1;
    return perTrip;
  }

 private:
  pid_t child_ = -1;
  int channel_ = -1;
};

// The child's side of a BatchTimer: for each count read from the channel,
// once() that many times in a row and the microseconds per call written
// back (-1 when a call failed); ends the process when the channel closes.
[[noreturn]] inline void serveBatches(int channel, const std::function<bool()>& once) {
  int32_t count = 0;
  while (read(channel, &count, sizeof count) == sizeof count) {
    const auto start = std::chrono::steady_clock::now();
    bool ok = count > 0;
    for (int32_t i = 0; i < count && ok; ++i) ok = once();
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    const double perTrip = ok ? elapsed.count() / count : -1;
    if (write(channel, &perTrip, sizeof perTrip) != sizeof perTrip) break;
  }
  _exit(0);
}

}  // namespace vtbench
