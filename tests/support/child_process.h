// A child program run by a test, with its standard output read line by line,
// in a process group of its own, which is ended (killed if need be, with
// whatever the child started in it) and collected when the object goes; and
// a piece of a test run in a forked copy of the test process.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    } else if (group_ > 0) {
      // The child has ended; what it started in its group may not have.
      ::kill(-group_, SIGKILL);
    }
    if (out_ >= 0) close(out_);
  }

  bool start(const std::vector<std::string>& args) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) pid_ = -1;
    group_ = pid_;
    return rc == 0;
  }

  // The next line of output, or "" after timeoutMs or at its end.
  std::string readLine(int timeoutMs = 30000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd entry{out_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Everything the child writes until it closes its output (or timeoutMs).
  std::string readAll(int timeoutMs = 30000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd entry{out_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
    std::string all;
    all.swap(buffer_);
    return all;
  }

  // The exit status, or -1 when it did not end within timeoutMs.
  int wait(int timeoutMs = 30000) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() > limit) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

  // Kills the child and everything in its group.
  void kill() {
    if (pid_ > 0) ::kill(-pid_, SIGKILL);
  }

  // Asks the child to end (SIGTERM).
  void terminate() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  pid_t group_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Runs `body` in a forked copy of the test process, which ends with the
// body's result as its exit code (nothing of the test runs on in it). The
// child's process id; -1 when it could not be made.
template <typename Body>
pid_t forkChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  return pid;
}

// Waits for a forked child to end: its wait status as waitpid gives it, or
// -1 when there is no such child.
inline int waitForChild(pid_t pid) {
  int status = 0;
  if (pid <= 0 || waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// The exit code a wait status holds; -1 for a child that a signal ended (or
// for no child at all).
inline int exitCodeOf(int status) { return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// forkChild and waitForChild: the body's result, or -1.
template <typename Body>
int runInChild(Body body) {
  return exitCodeOf(waitForChild(forkChild(body)));
}

// In a forked child of a test run as root: becomes the unprivileged user
// "nobody" (user and group 65534), as a second local user would be. False
// when it cannot.
inline bool becomeNobody() { return setgid(65534) == 0 && setuid(65534) == 0; }

}  // namespace testsupport
