// A process held by a descriptor of its own (a pidfd): a signal sent through
// it reaches that very process, or nobody once it has ended, never a later
// process that got its number. A number alone is free again once its process
// has been collected, and this machine hands numbers out again within the
// hour.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace testsupport {

class ProcessHandle {
 public:
  ProcessHandle() = default;
  // Holds the process that has the number now; none when there is none.
  explicit ProcessHandle(pid_t pid)
      : pid_(pid), fd_(pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1) {}
  ~ProcessHandle() { release(); }
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ProcessHandle(ProcessHandle&& other) noexcept : pid_(other.pid_), fd_(other.fd_) { other.fd_ = -1; }
  ProcessHandle& operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
      release();
      pid_ = other.pid_;
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }

  bool valid() const { return fd_ >= 0; }
  pid_t pid() const { return pid_; }

  // Lets the process go; nothing is sent to it any more.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Sends `number` to the held process; false when none is held or it has
  // ended.
  bool signal(int number) const { return fd_ >= 0 && syscall(SYS_pidfd_send_signal, fd_, number, nullptr, 0) == 0; }

  // True once the held process has ended (a zombie, or collected), within
  // `timeout`.
  bool waitForEnd(std::chrono::milliseconds timeout) const {
    if (fd_ < 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      const int ready = ::poll(&entry, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
      if (ready > 0) return true;
      if (ready == 0 || errno != EINTR) return false;
    }
  }

  // True while the held process is a child of this process that nobody has
  // collected yet, ended or not: until it is collected, its number, and
  // that of the group it may lead, belongs to no other process.
  bool isUncollectedChild() const {
    siginfo_t info{};
    return fd_ >= 0 && waitid(kByPidfd, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG | WNOWAIT) == 0;
  }

  // How an uncollected child ended, leaving it uncollected: its exit code,
  // or 128 + the signal that ended it; nothing while it runs, or for a
  // process that is no uncollected child of ours.
  std::optional<int> endedWith() const {
    siginfo_t info{};
    if (fd_ < 0 || waitid(kByPidfd, static_cast<id_t>(fd_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
        info.si_pid == 0)
      return std::nullopt;
    return codeOf(info);
  }

  // Collects an uncollected child, waiting for its end; how it ended, as
  // endedWith says it. Nothing for a process that is no uncollected child.
  std::optional<int> collect() const {
    siginfo_t info{};
    if (fd_ < 0) return std::nullopt;
    while (waitid(kByPidfd, static_cast<id_t>(fd_), &info, WEXITED) != 0) {
      if (errno != EINTR) return std::nullopt;
    }
    return codeOf(info);
  }

 private:
  // waitid's id type for a pidfd (the kernel's P_PIDFD), which this C
  // library's headers do not name yet; the pidfd calls go through syscall()
  // for the same reason (its header declares them without C linkage).
  static constexpr idtype_t kByPidfd = static_cast<idtype_t>(3);

  // An ended child's exit code, or 128 + the signal that ended it.
  static int codeOf(const siginfo_t& info) {
    return info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
};

}  // namespace testsupport
