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
#include <optional>
#include <string>
#include <vector>

#include "process_handle.h"

extern char** environ;

namespace testsupport {

// A child that leads a process group of its own. Its end is seen without
// collecting it, and it is collected only once what is left of its group has
// been killed: until then its number, which is the group's too, belongs to
// no other process, so a signal to the group never reaches a later group
// that got the number.
class GroupLeader {
 public:
  GroupLeader() = default;
  ~GroupLeader() { end(); }
  GroupLeader(const GroupLeader&) = delete;
  GroupLeader& operator=(const GroupLeader&) = delete;

  // Takes on a child just started as the leader of a group of its own;
  // false (and the child killed and collected) when it cannot be held.
  bool adopt(pid_t pid) {
    end();
    code_.reset();
    handle_ = ProcessHandle(pid);
    if (handle_.valid()) return true;
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
  }

  // The child's number while it is held; -1 before a start and after end().
  pid_t pid() const { return handle_.valid() ? handle_.pid() : -1; }

  // The exit code (128 + signal for a child a signal ended) once the child
  // has ended within `timeout`; nothing while it runs. The child stays
  // uncollected.
  std::optional<int> exitCode(std::chrono::milliseconds timeout) {
    if (!code_ && handle_.valid() && handle_.waitForEnd(timeout)) code_ = handle_.endedWith();
    return code_;
  }

  // Sends `number` to the child alone (nothing once it has ended).
  void signal(int number) const { handle_.signal(number); }

  // Sends `number` to every process of the group, while the child is still
  // uncollected.
  void signalGroup(int number) const {
    if (handle_.isUncollectedChild()) ::kill(-handle_.pid(), number);
  }

  // Kills what is left of the group, then collects the child: its exit code,
  // or nothing when there was no child (or another collected it).
  std::optional<int> end() {
    if (handle_.isUncollectedChild()) {
      ::kill(-handle_.pid(), SIGKILL);
      const std::optional<int> code = handle_.collect();
      if (!code_) code_ = code;
    }
    handle_.release();
    return code_;
  }

 private:
  ProcessHandle handle_;
  std::optional<int> code_;
};

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    leader_.end();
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
    if (rc != 0 || !leader_.adopt(pid_)) pid_ = -1;
    return pid_ > 0;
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

  // The exit status (128 + signal for a child a signal ended), or -1 when it
  // did not end within timeoutMs. The child is collected only when the
  // object goes, or at finish().
  int wait(int timeoutMs = 30000) {
    const std::optional<int> code = leader_.exitCode(std::chrono::milliseconds(timeoutMs));
    if (!code) return -1;
    pid_ = -1;
    return *code;
  }

  // Kills what is left of the child's group and collects the child: its
  // exit status, or -1 when it was never started.
  int finish() {
    pid_ = -1;
    return leader_.end().value_or(-1);
  }

  // Kills the child and everything in its group.
  void kill() {
    if (pid_ > 0) leader_.signalGroup(SIGKILL);
  }

  // Asks the child to end (SIGTERM).
  void terminate() {
    if (pid_ > 0) leader_.signal(SIGTERM);
  }

  // The child's number until wait() has seen it end; -1 after.
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  GroupLeader leader_;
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
