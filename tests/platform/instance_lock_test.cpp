#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/temp_world.h"
#include "support/thread_wait.h"
#include "support/x_client.h"

extern char** environ;

namespace {

using platform::InstanceLock;
using State = InstanceLock::State;

constexpr char kName[] = "tqllauncher-7.0";

State stateOfFreshLock() { return InstanceLock(kName).state(); }

}  // namespace

TEST(InstanceLockTest, OneHolderAtATimeUntilItLetsGo) {
  testsupport::TempWorld world;
  auto first = std::make_unique<InstanceLock>(kName);
  ASSERT_EQ(first->state(), State::Held);
  EXPECT_EQ(stateOfFreshLock(), State::HeldElsewhere) << "a second holder in the same process is refused too";
  EXPECT_EQ(InstanceLock("another-name").state(), State::Held) << "names are separate locks";

  first.reset();
  const std::string path = InstanceLock::pathFor(kName);
  EXPECT_TRUE(std::filesystem::exists(path)) << "the file stays behind";
  EXPECT_EQ(stateOfFreshLock(), State::Held) << "a lock file left behind stops nobody";
}

TEST(InstanceLockTest, AWaitingLockComesOnlyWhenTheHolderLetsGo) {
  testsupport::TempWorld world;
  auto first = std::make_unique<InstanceLock>(kName);
  ASSERT_EQ(first->state(), State::Held);
  if (!testsupport::canSeeThreadWaits()) GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  std::atomic<bool> taken{false};
  std::atomic<pid_t> waiting{0};
  std::thread waiter([&taken, &waiting] {
    waiting = testsupport::currentThreadId();
    const InstanceLock second(kName, InstanceLock::Wait::Yes);
    taken = second.held();
  });
  // The waiter sleeps on the lock as long as the first holder keeps it.
  while (waiting == 0) std::this_thread::yield();
  EXPECT_TRUE(testsupport::waitUntilThreadWaitsIn(waiting, {SYS_flock, SYS_fcntl})) << "the waiter never waited";
  EXPECT_FALSE(taken);
  first.reset();
  waiter.join();
  EXPECT_TRUE(taken);
}

TEST(InstanceLockTest, LivesInThePrivateRuntimeFolder) {
  testsupport::TempWorld world;
  EXPECT_EQ(InstanceLock::pathFor(kName), world.path("runtime/zerin/tqllauncher-7.0.lock"));
  InstanceLock lock(kName);
  ASSERT_TRUE(lock.held());
  struct stat st {};
  ASSERT_EQ(stat(InstanceLock::pathFor(kName).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLockTest, UnusableNamesAndPlacesFail) {
  testsupport::TempWorld world;
  for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("/abs"), std::string("nul\0byte", 8)}) {
    EXPECT_EQ(InstanceLock::pathFor(name), "") << name;
    EXPECT_EQ(InstanceLock(name).state(), State::Failed) << name;
  }
  // Names the old caption-based scheme could not use are fine.
  EXPECT_TRUE(InstanceLock("Welcome \\ caption: 7.0").held());

  // A runtime folder that others may enter is refused, and so is the lock.
  const std::string shared = world.path("shared-runtime");
  std::filesystem::create_directories(shared);
  chmod(shared.c_str(), 0755);
  world.set("XDG_RUNTIME_DIR", shared);
  EXPECT_EQ(InstanceLock::pathFor(kName), "");
  EXPECT_EQ(stateOfFreshLock(), State::Failed);
}

TEST(InstanceLockTest, ALinkPlantedAsTheLockFileIsNotFollowed) {
  testsupport::TempWorld world;
  const std::string path = InstanceLock::pathFor(kName);
  ASSERT_FALSE(path.empty());
  const std::string target = world.path("home/elsewhere");
  std::filesystem::create_symlink(target, path);
  EXPECT_EQ(stateOfFreshLock(), State::Failed);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLockTest, TheKernelDropsTheLockOfAKilledHolder) {
  testsupport::TempWorld world;
  const pid_t holder = platform::process::start(INSTANCE_LOCK_HOLDER, {kName});
  ASSERT_GT(holder, 0);
  ASSERT_TRUE(testsupport::waitFor([] { return stateOfFreshLock() == State::HeldElsewhere; }))
      << "the holder never took the lock";
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  EXPECT_EQ(platform::process::waitForExit(holder, 60000), 128 + SIGKILL);
  EXPECT_EQ(stateOfFreshLock(), State::Held);
}

TEST(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
  testsupport::TempWorld world;
  auto lock = std::make_unique<InstanceLock>(kName);
  ASSERT_TRUE(lock->held());
  // posix_spawn passes on every descriptor that is not close-on-exec.
  pid_t child = -1;
  char sleepProgram[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleepProgram, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  lock.reset();
  EXPECT_EQ(stateOfFreshLock(), State::Held);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}
