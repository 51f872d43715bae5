// The processes that tests start, found again by a mark in their
// environment: each test program puts ZERIN_TEST_OWNER=<its pid>:<its start
// time> in its own environment before any test runs, and every program it
// starts, and everything those start in turn, inherits it (a launcher's
// detached children too, which no process group holds). The start time
// tells a live owner from a later process that got its number.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_handle.h"

namespace testsupport {

constexpr char kTestOwnerVariable[] = "ZERIN_TEST_OWNER";

namespace process_detail {

// A file of /proc, opened now and read whole later. A process that ends
// between the two leaves a file that reads as nothing or fails with ESRCH:
// either way the reader gets "", never an exception (the standard file
// buffer throws from its underflow on a failed read).
class ProcFile {
 public:
  explicit ProcFile(const std::string& path) : descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ProcFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;

  bool isOpen() const { return descriptor_ >= 0; }

  // The whole content; "" when the file could not be opened or read.
  std::string readAll() const {
    if (descriptor_ < 0) return {};
    std::string content;
    char chunk[4096];
    for (;;) {
      const ssize_t got = ::read(descriptor_, chunk, sizeof chunk);
      if (got > 0) {
        content.append(chunk, static_cast<size_t>(got));
      } else if (got == 0) {
        return content;
      } else if (errno != EINTR) {
        return {};  // ESRCH: the process ended under the read
      }
    }
  }

 private:
  int descriptor_;
};

inline std::string readWhole(const std::string& path) { return ProcFile(path).readAll(); }

// Where the processes are listed: "/proc", or a tree of the same shape that
// a test of these readers lays out (ProcTreeForTesting).
inline std::string& procRoot() {
  static std::string root = "/proc";
  return root;
}

inline std::string procFile(pid_t pid, const char* name) { return procRoot() + "/" + std::to_string(pid) + "/" + name; }

// The fields of /proc/<pid>/stat after the command, which may hold spaces
// and parentheses itself; empty when the process is gone.
inline std::vector<std::string> statFields(pid_t pid) {
  const std::string stat = readWhole(procFile(pid, "stat"));
  const size_t end = stat.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream rest(stat.substr(end + 1));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

// The test owner's mark in an environment as /proc shows it; "" for none.
inline std::string markIn(const std::string& environment, const std::string& variable) {
  const std::string prefix = variable + "=";
  std::string mark;
  for (size_t at = 0; at < environment.size();) {
    size_t next = environment.find('\0', at);
    if (next == std::string::npos) next = environment.size();
    if (environment.compare(at, prefix.size(), prefix) == 0)
      mark = environment.substr(at + prefix.size(), next - at - prefix.size());
    at = next + 1;
  }
  return mark;
}

// True while a process is inside its exec: it has left its old program,
// and the kernel is still laying out the new one, its arguments first and
// its environment last, so that either may read as nothing. The program
// that started it may already have gone on (a spawn returns once the old
// program is left). The kernel records where the new program's code lies
// only once the environment is laid out, and shows that in the process's
// stat to its owner: none yet means inside the exec. A zombie and a kernel
// thread, which have no program, are not.
inline bool inExec(pid_t pid) {
  constexpr unsigned long kKernelThread = 0x00200000;  // PF_KTHREAD
  // After the command: state, ppid, pgrp, session, tty, tpgid, flags, and
  // the 25th, where the program's code ends.
  constexpr size_t kState = 0, kFlags = 6, kEndOfCode = 24;
  const auto fields = statFields(pid);
  if (fields.size() <= kEndOfCode || fields[kState] == "Z" || fields[kState] == "X") return false;
  if (std::strtoul(fields[kFlags].c_str(), nullptr, 10) & kKernelThread) return false;
  return fields[kEndOfCode] == "0";
}

}  // namespace process_detail

// Lays the process listing out in another folder for as long as it lives:
// for the tests of these readers, which plant processes caught in a state
// that a real one passes too quickly to be met on purpose.
class ProcTreeForTesting {
 public:
  explicit ProcTreeForTesting(std::string root) : previous_(process_detail::procRoot()) {
    process_detail::procRoot() = std::move(root);
  }
  ~ProcTreeForTesting() { process_detail::procRoot() = previous_; }
  ProcTreeForTesting(const ProcTreeForTesting&) = delete;
  ProcTreeForTesting& operator=(const ProcTreeForTesting&) = delete;

 private:
  std::string previous_;
};

// "<pid>:<start time in clock ticks since boot>", or "" when there is no such
// process.
inline std::string processMark(pid_t pid) {
  const auto fields = process_detail::statFields(pid);
  // After the command: state, ppid, ... with the start time 20th.
  if (fields.size() < 20) return {};
  return std::to_string(pid) + ":" + fields[19];
}

// The kernel's one-letter state ('R', 'S', 'Z', ...), or 0 when gone.
inline char processState(pid_t pid) {
  const auto fields = process_detail::statFields(pid);
  return fields.empty() || fields[0].empty() ? 0 : fields[0][0];
}

// True once the process is a zombie or gone.
inline bool processEnded(pid_t pid) {
  const char state = processState(pid);
  return state == 0 || state == 'Z' || state == 'X';
}

// Waits until a program just started has finished its exec: a spawn
// returns as soon as the old program is left, and only then does the kernel
// close the descriptors marked close-on-exec and lay out the new program.
// True once that is done; false when the process ends first, or after
// `limit`.
inline bool waitForExec(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const bool loading = process_detail::inExec(pid);
    if (processEnded(pid)) return false;
    if (!loading) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// True while the process that `mark` names still runs (a zombie has ended).
inline bool markedOwnerRuns(const std::string& mark) {
  const size_t colon = mark.find(':');
  if (colon == std::string::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::atol(mark.substr(0, colon).c_str()));
  return pid > 0 && processMark(pid) == mark && !processEnded(pid);
}

struct MarkedProcess {
  pid_t pid;
  std::string owner;    // its ZERIN_TEST_OWNER
  std::string command;  // its command line, arguments separated by spaces
};

// The test owner's mark that a process carries; "" for none, for a process
// that has ended (it shows no environment), and, to a user who is not root,
// for another user's process. A process met inside its exec (it may have
// just been started) shows no environment yet, and is read again once its
// exec is done (or after a generous limit), so that a program started just
// before a listing is not taken for one without a mark. Whether the exec is
// done is looked at before the environment is read, so that an exec found
// done has laid out what is then read.
inline std::string settledOwnerMarkOf(pid_t pid) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const bool settled = !process_detail::inExec(pid);
    std::string environment;
    bool readable = false;
    {
      const process_detail::ProcFile file(process_detail::procFile(pid, "environ"));
      readable = file.isOpen();
      environment = file.readAll();
    }
    if (!environment.empty() || !readable) return process_detail::markIn(environment, kTestOwnerVariable);
    if (settled || std::chrono::steady_clock::now() > limit) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every other process that carries a test owner's mark (`owner`, or any
// when empty) and has not ended.
inline std::vector<MarkedProcess> markedProcesses(const std::string& owner = {}) {
  std::vector<MarkedProcess> found;
  const std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir(process_detail::procRoot().c_str()), closedir);
  if (!proc) return found;
  while (const dirent* entry = readdir(proc.get())) {
    char* end = nullptr;
    const long number = std::strtol(entry->d_name, &end, 10);
    const pid_t pid = static_cast<pid_t>(number);
    if (number <= 0 || *end != '\0' || pid == getpid()) continue;
    const std::string mark = settledOwnerMarkOf(pid);
    if (mark.empty() || (!owner.empty() && mark != owner)) continue;
    if (processEnded(pid)) continue;
    std::string command = process_detail::readWhole(process_detail::procFile(pid, "cmdline"));
    while (!command.empty() && command.back() == '\0') command.pop_back();
    for (char& c : command) {
      if (c == '\0') c = ' ';
    }
    // A process that ends while it is listed shows no command line.
    if (command.empty() && processEnded(pid)) continue;
    found.push_back({pid, mark, command});
  }
  return found;
}

// Kills a process that carries the test owner's mark `owner` and returns
// once it has ended (collected when it is our child, else gone or a
// zombie), or after `limit`; false then. The process is held before its
// mark is read, so that the kill reaches that process or nobody, never a
// later one that got its number.
inline bool endMarkedProcess(pid_t pid, const std::string& owner,
                             std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const ProcessHandle process(pid);
  if (!process.valid() || owner.empty() || settledOwnerMarkOf(pid) != owner) return true;
  process.signal(SIGKILL);
  if (!process.waitForEnd(limit)) return false;
  if (process.isUncollectedChild()) process.collect();
  return true;
}

// Sends `number` to `pid` only while it is a child of `parent` (a program
// that a test's child runs, such as a tracer's), checked once the process is
// held: false when nothing was sent.
inline bool signalChildOf(pid_t parent, pid_t pid, int number) {
  const ProcessHandle process(pid);
  const auto fields = process_detail::statFields(pid);
  // After the state, the parent's number.
  return process.valid() && fields.size() > 1 && fields[1] == std::to_string(parent) && process.signal(number);
}

// Waits until every child of this process has ended, and collects them: for
// a test whose code under test starts programs that end by themselves (a
// URL opener), so that none outlives the test.
inline void waitForChildren() {
  while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
  }
}

// Ends a process only when it still carries this test program's mark, so
// that a number an ended process left behind never reaches another's.
inline void endOwnProcess(pid_t pid) {
  const char* own = std::getenv(kTestOwnerVariable);
  if (own) endMarkedProcess(pid, own);
}

}  // namespace testsupport
