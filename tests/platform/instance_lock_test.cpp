/*
 * Checks the single-instance lock from outside: one holder per name at a time, across threads and
 * processes, where its file lives and with what mode, which names and folders are refused, and
 * what a failure's text says. Each test starts a TempWorld, so the lock path resolves inside that
 * world's runtime folder. Tests that need root, a mount, or a kernel that shows which call a
 * thread waits in are skipped, or the case is left out, without them. A helper program and a
 * spawned /bin/sleep act as other processes that hold or inherit the lock.
 */
#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/file_locks.h"
#include "support/temp_world.h"
#include "support/test_processes.h"
#include "support/thread_wait.h"
#include "support/x_client.h"

// Declared so that posix_spawn can hand the test's own environment to the child.
extern char** environ;

namespace {

using platform::InstanceLock;
using State = InstanceLock::State;

// The tests expect this name to become the file tqllauncher-7.0.lock in the zerin folder under the
// runtime folder.
constexpr char kName[] = "tqllauncher-7.0";

// The probe lock is a temporary that is destroyed at the end of the statement, so a successful
// probe never keeps the lock past the call.
State stateOfFreshLock() { return InstanceLock(kName).state(); }

}  // namespace

TEST(InstanceLockTest, OneHolderAtATimeUntilItLetsGo) {
  testsupport::TempWorld world;
  // Held through a unique_ptr so that reset() can let the lock go at a chosen point while the test
  // goes on.
  auto first = std::make_unique<InstanceLock>(kName);
  ASSERT_EQ(first->state(), State::Held);
  EXPECT_EQ(stateOfFreshLock(), State::HeldElsewhere) << "a second holder in the same process is refused too";
  EXPECT_EQ(InstanceLock("another-name").state(), State::Held) << "names are separate locks";

  // After the holder is dropped, the next checks expect its file to remain and a new holder to
  // succeed over it.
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
  // The thread id is published before the blocking constructor runs, so the main thread knows
  // which thread to watch.
  std::thread waiter([&taken, &waiting] {
    waiting = testsupport::currentThreadId();
    const InstanceLock second(kName, InstanceLock::Wait::Yes);
    taken = second.held();
  });
  // The waiter sleeps on the lock as long as the first holder keeps it.
  while (waiting == 0) std::this_thread::yield();
  // Only once the kernel reports the waiter asleep in flock or fcntl does a false taken prove that
  // the second lock blocked, rather than simply not having started yet.
  EXPECT_TRUE(testsupport::waitUntilThreadWaitsIn(waiting, {SYS_flock, SYS_fcntl})) << "the waiter never waited";
  EXPECT_FALSE(taken);
  first.reset();
  // The waiter's constructor can return only after reset() has released the first lock, so taken
  // is read after the join.
  waiter.join();
  EXPECT_TRUE(taken);
}

TEST(InstanceLockTest, LivesInThePrivateRuntimeFolder) {
  testsupport::TempWorld world;
  // Runtime folder, then zerin, then the name with .lock appended.
  EXPECT_EQ(InstanceLock::pathFor(kName), world.path("runtime/zerin/tqllauncher-7.0.lock"));
  InstanceLock lock(kName);
  ASSERT_TRUE(lock.held());
  struct stat st {};
  ASSERT_EQ(stat(InstanceLock::pathFor(kName).c_str(), &st), 0);
  // The mask keeps only the permission bits: owner read and write, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(InstanceLockTest, UnusableNamesAndPlacesFail) {
  testsupport::TempWorld world;
  // Empty, dot and dot-dot names, a slash, an absolute path, and a NUL kept inside the string by
  // its explicit length of 8 must all give no path and a Failed lock.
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
  // The explicit chmod sets exactly 0755, because create_directories applies the umask.
  chmod(shared.c_str(), 0755);
  world.set("XDG_RUNTIME_DIR", shared);
  // A runtime folder that others may enter leaves pathFor empty, so the lock cannot be taken.
  EXPECT_EQ(InstanceLock::pathFor(kName), "");
  EXPECT_EQ(stateOfFreshLock(), State::Failed);
}

TEST(InstanceLockTest, ALinkPlantedAsTheLockFileIsNotFollowed) {
  testsupport::TempWorld world;
  const std::string path = InstanceLock::pathFor(kName);
  ASSERT_FALSE(path.empty());
  const std::string target = world.path("home/elsewhere");
  std::filesystem::create_symlink(target, path);
  // The lock must not open through the planted link. That the target still does not exist shows
  // nothing was created at the far end of the link.
  EXPECT_EQ(stateOfFreshLock(), State::Failed);
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(InstanceLockTest, TheKernelDropsTheLockOfAKilledHolder) {
  testsupport::TempWorld world;
  // The helper is started with the name as its only argument. It prints held and then pauses until
  // it is killed.
  const pid_t holder = platform::process::start(INSTANCE_LOCK_HOLDER, {kName});
  ASSERT_GT(holder, 0);
  // Looked at, not taken: the holder gives up when it finds the lock taken.
  ASSERT_TRUE(testsupport::waitFor([&] {
    // Polls until the holder either owns an flock on the lock file or has exited, so the next
    // assertion can tell the two apart.
    return testsupport::holdsFlock(holder, InstanceLock::pathFor(kName)) || testsupport::processEnded(holder);
  })) << "the holder never took the lock";
  ASSERT_TRUE(testsupport::holdsFlock(holder, InstanceLock::pathFor(kName))) << "the holder gave up";
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  // SIGKILL leaves the holder no chance to unlock. A death by signal is expected to be reported as
  // 128 plus the signal number: 128 + 9 = 137.
  EXPECT_EQ(platform::process::waitForExit(holder, 60000), 128 + SIGKILL);
  // Held now means the kernel released the lock when the process died.
  EXPECT_EQ(stateOfFreshLock(), State::Held);
}

TEST(InstanceLockTest, ProgramsStartedByTheHolderDoNotKeepTheLock) {
  testsupport::TempWorld world;
  auto lock = std::make_unique<InstanceLock>(kName);
  ASSERT_TRUE(lock->held());
  // posix_spawn passes on every descriptor that is not close-on-exec.
  pid_t child = -1;
  // Writable arrays, because posix_spawn takes char* const argv[].
  char sleepProgram[] = "/bin/sleep";
  char seconds[] = "600";
  char* argv[] = {sleepProgram, seconds, nullptr};
  ASSERT_EQ(posix_spawn(&child, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  // Until its exec is done, the child still holds what the holder had open.
  EXPECT_TRUE(testsupport::waitForExec(child));
  // Once sleep has exec'd, any inherited descriptor that is not close-on-exec would still be open
  // in it and keep the lock. So a Held probe after reset shows the lock's descriptor was closed at
  // exec.
  lock.reset();
  EXPECT_EQ(stateOfFreshLock(), State::Held);
  // Kill and reap the child so that the 600-second sleep does not outlive the test.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

namespace {

// A failed lock's text names every part and none of the wrong ones.
void expectFailureNames(const InstanceLock& lock, const std::vector<std::string>& parts,
                        const std::vector<std::string>& absent = {}) {
  // Each part is found by substring search in failure(), so it may sit anywhere in the text.
  EXPECT_EQ(lock.state(), State::Failed);
  for (const std::string& part : parts) {
    EXPECT_NE(lock.failure().find(part), std::string::npos) << part << " in: " << lock.failure();
  }
  for (const std::string& part : absent) {
    EXPECT_EQ(lock.failure().find(part), std::string::npos) << part << " in: " << lock.failure();
  }
}

// A small tmpfs of our own (mounting needs root); unmounted with the object.
class SmallTmpfs {
 public:
  SmallTmpfs(const std::string& path, const std::string& options) : path_(path) {
    std::filesystem::create_directories(path);
    // A failed mount is recorded rather than thrown, and errno is left as mount set it for the
    // skip message.
    mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallTmpfs() {
    // MNT_DETACH unmounts lazily, so a file still open on the mount does not make the unmount
    // fail.
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  // Remounts the same tmpfs read-only in place, keeping whatever is already on it.
  bool makeReadOnly() { return mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

 private:
  std::string path_;
  bool mounted_ = false;
};

}  // namespace

TEST(InstanceLockTest, AFailureSaysWhatFailedAndWhyNamingTheFolder) {
  const std::string uid = std::to_string(geteuid());
  struct Case {
    const char* what;
    // Spoils the world; the parts the text must hold, relative to the world.
    std::function<void(testsupport::TempWorld&)> spoil;
    std::vector<std::string> parts;
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"the runtime folder is open to others",
       [](testsupport::TempWorld& w) { chmod(w.path("runtime").c_str(), 0755); },
       {"@runtime (XDG_RUNTIME_DIR)", "mode 0755", "mode 0700"},
       {}},
      {"the default folder in the temporary folder is open to others",
       [&uid](testsupport::TempWorld& w) {
         // Without XDG_RUNTIME_DIR the folder falls back to tmp/zerin-<uid>. The text must say the
         // variable is not set and must not name it in parentheses the way the runtime case does.
         w.unset("XDG_RUNTIME_DIR");
         mkdir(w.path("tmp/zerin-" + uid).c_str(), 0700);
         // mkdir with 0700 and then chmod, because the umask could strip the group write bit from
         // a mode given to mkdir.
         chmod(w.path("tmp/zerin-" + uid).c_str(), 0775);
       },
       {"@tmp/zerin-" + uid, "XDG_RUNTIME_DIR is not set", "mode 0775"},
       {"(XDG_RUNTIME_DIR)"}},
      {"the runtime folder is missing",
       [](testsupport::TempWorld& w) { w.set("XDG_RUNTIME_DIR", w.path("gone")); },
       {"@gone", std::strerror(ENOENT)},
       {"mode 0700"}},
      {"a file stands where the folder would be made",
       [](testsupport::TempWorld& w) { std::ofstream(w.path("runtime/zerin")) << "x"; },
       {"@runtime/zerin", "is not a folder"},
       {"mode 0700"}},
      {"a folder stands where the lock file would be",
       [](testsupport::TempWorld& w) {
         std::filesystem::create_directories(w.path("runtime/zerin/tqllauncher-7.0.lock"));
         // zerin is set to 0700 because create_directories made it with the umask's mode, and a
         // looser mode would fail the folder check before the open is ever tried.
         chmod(w.path("runtime/zerin").c_str(), 0700);
       },
       {"cannot open the lock file @runtime/zerin/tqllauncher-7.0.lock", "XDG_RUNTIME_DIR", std::strerror(EISDIR)},
       {"mode 0700"}},
  };
  // A copy, so that the root-only case can be appended to the const list.
  std::vector<Case> all = cases;
  if (geteuid() == 0) {
    all.push_back({"the runtime folder is another user's",
                   [](testsupport::TempWorld& w) { (void)!chown(w.path("runtime").c_str(), 65534, 65534); },
                   {"@runtime (XDG_RUNTIME_DIR)", "belongs to user 65534"},
                   {}});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.what);
    // A fresh world per case, so one case's damage never reaches the next.
    testsupport::TempWorld world;
    c.spoil(world);
    std::vector<std::string> parts;
    for (std::string part : c.parts) {
      const size_t at = part.find('@');
      // The first @ stands for the world root plus a slash: @runtime becomes <root>/runtime.
      if (at != std::string::npos) part.replace(at, 1, world.root() + "/");
      parts.push_back(part);
    }
    expectFailureNames(InstanceLock(kName), parts, c.absent);
  }
  testsupport::TempWorld world;
  // A fresh, unspoiled world is created, and its held lock must report an empty failure text.
  EXPECT_EQ(InstanceLock(kName).failure(), "") << "a held lock has no failure";
}

TEST(InstanceLockTest, AFullOrReadOnlyRuntimeFolderSaysSo) {
  testsupport::TempWorld world;
  // Room for the folder itself and "zerin" below it, and no more.
  SmallTmpfs full(world.path("full"), "size=64k,nr_inodes=2,mode=0700");
  if (!full.mounted()) GTEST_SKIP() << "mounting a small tmpfs needs root: " << std::strerror(errno);
  world.set("XDG_RUNTIME_DIR", world.path("full"));
  ASSERT_EQ(mkdir(world.path("full/zerin").c_str(), 0700), 0);
  // Creating the lock file would need a third inode, so opening it fails with ENOSPC, and the text
  // names the full file path.
  expectFailureNames(
      InstanceLock(kName),
      {"cannot open the lock file " + world.path("full/zerin/tqllauncher-7.0.lock"), std::strerror(ENOSPC)},
      {"mode 0700"});

  // No inode limit here. zerin is made before the remount, because nothing can be created
  // afterwards.
  SmallTmpfs readOnly(world.path("ro"), "size=64k,mode=0700");
  ASSERT_TRUE(readOnly.mounted());
  ASSERT_EQ(mkdir(world.path("ro/zerin").c_str(), 0700), 0);
  ASSERT_TRUE(readOnly.makeReadOnly());
  world.set("XDG_RUNTIME_DIR", world.path("ro"));
  expectFailureNames(InstanceLock(kName),
                     {"cannot open the lock file " + world.path("ro/zerin/tqllauncher-7.0.lock"), std::strerror(EROFS)},
                     {"mode 0700"});
  // One whose folder cannot be made says that.
  world.set("XDG_RUNTIME_DIR", world.path("full"));
  ASSERT_EQ(rmdir(world.path("full/zerin").c_str()), 0);
  ASSERT_EQ(mkdir(world.path("full/other").c_str(), 0700), 0);
  // Removing zerin frees an inode that other immediately takes again, so zerin itself cannot be
  // made. The text must name the folder and ENOSPC.
  expectFailureNames(InstanceLock(kName), {world.path("full/zerin"), "cannot be made", std::strerror(ENOSPC)});
}
