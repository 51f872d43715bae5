// The barrier for a test that must act while another of its threads waits
// in the kernel: a write that must come while a receive waits, a release
// that must come while a lock is awaited. The kernel shows, for each
// thread, whether it sleeps and in which system call (/proc/self/task).
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The calling thread's id, as the kernel numbers threads.
inline pid_t currentThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

// The system calls in which a thread waits for a socket or a pipe: to
// receive, to send, to connect, or to become ready.
inline std::vector<long> descriptorWaits() {
  std::vector<long> calls = {SYS_recvfrom, SYS_recvmsg,  SYS_sendto,      SYS_sendmsg,
                             SYS_ppoll,    SYS_pselect6, SYS_epoll_pwait, SYS_connect};
#ifdef SYS_epoll_wait
  calls.push_back(SYS_epoll_wait);
#endif
#ifdef SYS_epoll_pwait2
  calls.push_back(SYS_epoll_pwait2);
#endif
#ifdef SYS_poll
  calls.push_back(SYS_poll);
#endif
#ifdef SYS_select
  calls.push_back(SYS_select);
#endif
  return calls;
}

// Whether the kernel shows this process's threads' system calls (a kernel
// with /proc and the calls traced); the tests that need it skip without.
inline bool canSeeThreadWaits() {
  std::ifstream in("/proc/self/task/" + std::to_string(currentThreadId()) + "/syscall");
  std::string first;
  return static_cast<bool>(in >> first);
}

// Waits until the thread `tid` of this process sleeps inside one of the
// system calls named: true then; false when the thread ends first or never
// waits there within the (generous) time-out.
inline bool waitUntilThreadWaitsIn(pid_t tid, const std::vector<long>& calls,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const std::string task = "/proc/self/task/" + std::to_string(tid);
  // The call the thread is in while it is off the processor; -1 while it
  // runs ("running") or outside a call.
  const auto currentCall = [&task]() -> long {
    std::ifstream in(task + "/syscall");
    long number = -1;
    if (!(in >> number)) return -1;
    return number;
  };
  // Its state: 'S' while it sleeps; 0 once it is gone.
  const auto state = [&task]() -> char {
    std::ifstream in(task + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : '?';
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    const long before = currentCall();
    const char now = state();
    if (now == 0) return false;
    // In the same call before and after it was seen asleep: it sleeps there.
    if (now == 'S' && before >= 0 && currentCall() == before) {
      for (long call : calls) {
        if (call == before) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace testsupport
