// The helpers through which tests watch and end the programs they start:
// a signal to a program's process group never reaches a group that got its
// number later, and a lock is looked at without being taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/file_locks.h"
#include "support/temp_world.h"
#include "support/thread_wait.h"

namespace {

// Runs `body` as the first process of a process-number namespace of its
// own, in which only it makes processes: the numbers they get are the ones
// it asks for. The body's result; -1 when the namespace cannot be made.
template <typename Body>
int inOwnNumberSpace(Body body) {
  return testsupport::runInChild([&] {
    if (unshare(CLONE_NEWPID) != 0) return 255;
    const pid_t first = fork();
    if (first == 0) _exit(body());
    int status = 0;
    if (first < 0 || waitpid(first, &status, 0) != first || !WIFEXITED(status)) return 254;
    return WEXITSTATUS(status);
  });
}

// The next process this namespace makes gets `number`, when it is free.
bool nextNumberIs(pid_t number) {
  const int file = open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
  if (file < 0) return false;
  const std::string last = std::to_string(number - 1);
  const bool written = write(file, last.data(), last.size()) == static_cast<ssize_t>(last.size());
  close(file);
  return written;
}

enum class Collector {
  Holder,   // the holder itself, when the test has seen the end
  Another,  // some other code of the test process (a wait for any child)
};

// What becomes of a process group of the test's own that got the number of
// a holder's ended child before the holder went: 0 untouched, 1 killed by
// the holder, other values a set-up that failed.
int groupAfterTheHolderGoes(Collector collector) {
  auto holder = std::make_unique<testsupport::ChildProcess>();
  if (!holder->start({"/bin/true"})) return 10;
  const pid_t number = holder->pid();
  if (holder->wait() != 0) return 11;
  // (Where the holder collected it already, there is nothing left to
  // collect.)
  if (collector == Collector::Another) waitpid(number, nullptr, 0);
  if (!nextNumberIs(number)) return 13;
  const pid_t group = fork();
  if (group == 0) {
    setpgid(0, 0);
    for (;;) pause();
  }
  if (group < 0) return 14;
  // Both sides set the group, so that it leads one before the holder goes.
  setpgid(group, group);
  // Once collected, the number is free, and the new group must have it.
  if (collector == Collector::Another && group != number) {
    kill(group, SIGKILL);
    waitpid(group, nullptr, 0);
    return 15;
  }
  holder.reset();
  // A kill sent by the holder has already sealed the group's end: its
  // status names SIGKILL, not this SIGTERM.
  kill(group, SIGTERM);
  int status = 0;
  if (waitpid(group, &status, 0) != group) return 16;
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM ? 0 : 1;
}

TEST(GroupSignals, AGroupThatGetsAnEndedChildsNumberIsNeverSignalledByItsHolder) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to choose process numbers";
  if (inOwnNumberSpace([] { return 0; }) != 0) GTEST_SKIP() << "cannot make a process-number namespace";
  struct Case {
    const char* what;
    Collector collector;
  };
  for (const Case& c : {Case{"the holder saw the end", Collector::Holder},
                        Case{"another wait collected the child", Collector::Another}}) {
    EXPECT_EQ(inOwnNumberSpace([&] { return groupAfterTheHolderGoes(c.collector); }), 0) << c.what;
  }
}

TEST(GroupSignals, TheHolderEndsWhatTheChildLeftInItsGroup) {
  auto holder = std::make_unique<testsupport::ChildProcess>();
  // The shell ends at once and leaves a sleeper in its group.
  ASSERT_TRUE(holder->start({"/bin/sh", "-c", "/bin/sleep 1000 & echo $!"}));
  const pid_t left = static_cast<pid_t>(std::stol(holder->readLine()));
  ASSERT_EQ(holder->wait(), 0);
  const testsupport::ProcessHandle sleeper(left);
  ASSERT_TRUE(sleeper.valid());
  ASSERT_FALSE(sleeper.waitForEnd(std::chrono::milliseconds(0))) << "it outlives the shell";
  holder.reset();
  EXPECT_TRUE(sleeper.waitForEnd(std::chrono::seconds(60)));
}

// Takes the lock on `path` in a forked child, which keeps it until
// `release` is closed; the child's pid once it holds the lock.
pid_t holdInChild(const std::string& path, int& release) {
  int ready[2], hold[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(hold, O_CLOEXEC) != 0) return -1;
  const pid_t child = testsupport::forkChild([&] {
    close(ready[0]);
    close(hold[1]);
    const int file = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (file < 0 || flock(file, LOCK_EX) != 0) return 1;
    if (write(ready[1], "h", 1) != 1) return 2;
    char c;
    while (read(hold[0], &c, 1) > 0) {
    }
    return 0;
  });
  close(ready[1]);
  close(hold[0]);
  release = hold[1];
  char c = 0;
  const bool held = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  return held ? child : -1;
}

TEST(FileLocks, OnlyTheProcessThatHoldsTheLockIsSaidToHoldIt) {
  testsupport::TempWorld world;
  const std::string path = world.path("guard.lock");
  const std::string other = world.path("other.lock");
  for (const std::string& file : {path, other}) close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  EXPECT_FALSE(testsupport::holdsFlock(getpid(), path)) << "nobody holds it";

  int release = -1;
  const pid_t holder = holdInChild(path, release);
  ASSERT_GT(holder, 0);
  EXPECT_TRUE(testsupport::holdsFlock(holder, path));
  EXPECT_FALSE(testsupport::holdsFlock(holder, other)) << "another file";
  EXPECT_FALSE(testsupport::holdsFlock(holder, world.path("missing.lock")));
  EXPECT_FALSE(testsupport::holdsFlock(getpid(), path)) << "a process that does not hold it";

  // A thread of this process that waits for the lock holds nothing yet.
  if (!testsupport::canSeeThreadWaits()) {
    close(release);
    testsupport::waitForChild(holder);
    GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  }
  std::atomic<pid_t> waiting{0};
  int waitingFile = -1;
  std::thread waiter([&] {
    waitingFile = open(path.c_str(), O_RDWR | O_CLOEXEC);
    waiting = testsupport::currentThreadId();
    flock(waitingFile, LOCK_EX);
  });
  while (waiting == 0) std::this_thread::yield();
  EXPECT_TRUE(testsupport::waitUntilThreadWaitsIn(waiting, {SYS_flock}));
  EXPECT_FALSE(testsupport::holdsFlock(getpid(), path)) << "waiting";

  close(release);
  EXPECT_EQ(testsupport::exitCodeOf(testsupport::waitForChild(holder)), 0);
  waiter.join();
  EXPECT_FALSE(testsupport::holdsFlock(holder, path)) << "ended";
  EXPECT_TRUE(testsupport::holdsFlock(getpid(), path)) << "the waiter has it now";
  close(waitingFile);
}

// Makes any flock call of this process end it (a forked child's only).
bool forbidFlock() {
  // Only this machine's own calling convention is looked at: the child runs
  // nothing else.
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_flock, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(FileLocks, TheLockIsLookedAtWithoutBeingTaken) {
  testsupport::TempWorld world;
  const std::string held = world.path("held.lock");
  const std::string free = world.path("free.lock");
  for (const std::string& file : {held, free}) close(open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const int file = open(held.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_EQ(flock(file, LOCK_EX), 0);
  const pid_t self = getpid();
  // 0: both answers right and no lock taken; the child is killed (-1) at
  // any attempt to take one.
  const int result = testsupport::runInChild([&] {
    if (!forbidFlock()) return 3;
    const bool heldSeen = testsupport::holdsFlock(self, held);
    const bool freeSeen = testsupport::holdsFlock(self, free);
    return heldSeen && !freeSeen ? 0 : 1;
  });
  close(file);
  EXPECT_NE(result, 3) << "the filter could not be set";
  EXPECT_EQ(result, 0) << (result == -1 ? "the probe took a lock" : "a wrong answer");
}

}  // namespace
