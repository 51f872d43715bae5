// A private X server for one test: Xvfb on a display number it picks itself
// (-displayfd), stopped when the object goes. Tests that need a real X server
// skip with failure() when Xvfb is not installed and fail when it is but does
// not start.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace testsupport {

class XvfbServer {
 public:
  static constexpr const char* kProgram = "/usr/bin/Xvfb";

  explicit XvfbServer(const std::string& screen = "1280x1024x24") { start(screen); }
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  static bool installed() { return access(kProgram, X_OK) == 0; }

  bool running() const { return pid_ > 0 && !display_.empty(); }
  // ":N"
  const std::string& display() const { return display_; }
  const std::string& failure() const { return failure_; }

 private:
  void start(const std::string& screen) {
    if (!installed()) {
      failure_ = std::string(kProgram) + " is not installed";
      return;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      failure_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The display number comes back on descriptor 3 once the server listens.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    std::string program = kProgram;
    std::string displayFd = "-displayfd", three = "3", noTcp = "-nolisten", tcp = "tcp", screenOption = "-screen",
                zero = "0", geometry = screen;
    char* argv[] = {program.data(),      displayFd.data(), three.data(),    noTcp.data(), tcp.data(),
                    screenOption.data(), zero.data(),      geometry.data(), nullptr};
    // In a group of its own, like every program a test starts.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = posix_spawn(&pid_, kProgram, &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
      pid_ = -1;
      close(fds[0]);
      failure_ = "Xvfb could not be started";
      return;
    }
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char c;
      const ssize_t n = read(fds[0], &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || c == '\n') break;
      number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) {
      failure_ = "Xvfb did not report a display";
      stop();
      return;
    }
    display_ = ":" + number;
  }

  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace testsupport
