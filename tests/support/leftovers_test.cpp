// The checks that keep what tests start from outliving them: a test program
// that leaves a process running fails, naming it, and ends it; a process
// left by a test program that never got to that check (killed, as by the
// test runner's time limit) is named and ended by the suite's last check.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_world.h"
#include "support/test_processes.h"
#include "support/thread_wait.h"

namespace {

// Reads the fixture's output up to its "sleeper <pid>" line: the pid, or -1
// when the output ends first.
pid_t sleeperOf(testsupport::ChildProcess& fixture) {
  // The test framework's few lines come first; none of them is empty.
  for (std::string line = fixture.readLine(); !line.empty(); line = fixture.readLine()) {
    if (line.rfind("sleeper ", 0) == 0) return static_cast<pid_t>(std::stol(line.substr(8)));
  }
  return -1;
}

TEST(LeftoverChecks, ATestProgramThatLeavesAProcessRunningFailsNamingItAndEndsIt) {
  testsupport::ChildProcess fixture;
  ASSERT_TRUE(fixture.start({LEFTOVER_FIXTURE}));
  const pid_t sleeper = sleeperOf(fixture);
  ASSERT_GT(sleeper, 0);
  const std::string output = fixture.readAll();
  EXPECT_EQ(fixture.wait(), 1) << output;
  EXPECT_NE(output.find("left running after the tests: process " + std::to_string(sleeper) + ": /bin/sleep 1000"),
            std::string::npos)
      << output;
  EXPECT_TRUE(testsupport::processEnded(sleeper));
}

// Two test programs killed before their own checks, each leaving a
// sleeper. The check, asked for one program's processes (as this test asks,
// while other test programs run), names and ends only that one's; the
// other's are left to the suite's last check.
TEST(LeftoverChecks, TheLastCheckNamesAndEndsWhatAKilledTestProgramLeftRunning) {
  testsupport::TempWorld world;
  world.set("LEFTOVER_FIXTURE_MODE", "hang");
  struct Killed {
    std::string owner;
    pid_t sleeper = -1;
  };
  std::vector<Killed> killed(2);
  for (Killed& k : killed) {
    testsupport::ChildProcess fixture;
    ASSERT_TRUE(fixture.start({LEFTOVER_FIXTURE}));
    k.owner = testsupport::processMark(fixture.pid());
    k.sleeper = sleeperOf(fixture);
    ASSERT_GT(k.sleeper, 0);
    fixture.kill();
    fixture.wait();
    ASSERT_FALSE(testsupport::processEnded(k.sleeper)) << "its own session kept it from the program's group";
  }

  for (size_t i = 0; i < killed.size(); ++i) {
    testsupport::ChildProcess check;
    ASSERT_TRUE(check.start({TEST_LEFTOVERS, killed[i].owner}));
    const std::string output = check.readAll();
    EXPECT_EQ(check.wait(), 1) << output;
    EXPECT_NE(output.find("left running by the ended test program " + killed[i].owner + ": process " +
                          std::to_string(killed[i].sleeper) + ": /bin/sleep 1000"),
              std::string::npos)
        << output;
    EXPECT_TRUE(testsupport::processEnded(killed[i].sleeper));
    if (i == 0) {
      const pid_t other = killed[1].sleeper;
      EXPECT_EQ(output.find("process " + std::to_string(other) + ":"), std::string::npos) << output;
      EXPECT_FALSE(testsupport::processEnded(other)) << "another program's process is left to the last check";
    }
  }
}

// Opens the named pipe `path` for writing once a reader has it open (false
// when `readerDone` comes first): the descriptor, else -1.
int openOnceRead(const std::string& path, const std::atomic<bool>& readerDone) {
  for (;;) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != ENXIO || readerDone) return fd;
    std::this_thread::yield();
  }
}

// The stat line of a planted process: state, parent, group, session,
// terminal, its group, flags (no kernel thread), then the rest up to the
// start time, and on to the exit code, with where its program's code lies
// (`code`) and where its command line and environment lie (`memory`) as a
// kernel shows them to the process's owner.
std::string plantedStat(const std::string& code, const std::string& memory) {
  std::string stat = "2147483646 (sleep) S 1 2147483646 2147483646 0 -1 4194560 0 0 0 0 0 0 0 0 20 0 1 0 777 0 0";
  stat += " 0 " + code;
  for (int field = 28; field < 48; ++field) stat += " 0";
  return stat + " " + memory + " 0\n";
}

// A program met inside its exec (a spawn returns as soon as the old program
// is left, before the kernel lays out the new one's arguments and then its
// environment) shows no environment yet. The listing reads it again once
// the exec is done, where it used to take it for a process without a mark
// and leave it out, so that a test program's check missed what it had just
// started: at any moment of the exec when it judged the exec by the command
// line, which is laid out first. The process is planted in a tree of the
// listing's shape, its environment a named pipe that the test serves twice:
// empty, then with the mark. The test acts only once the listing's thread
// sleeps in the read or the open it means, so the listing's reads and the
// test's writes take turns.
TEST(ProcReaders, AProcessMetInsideItsExecIsListedOnceItsEnvironmentIsLaidOut) {
  if (!testsupport::canSeeThreadWaits()) GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  struct Case {
    const char* moment;
    std::string statBefore, statAfter;  // where the kernel shows them
    bool commandLineBefore;
  };
  // Where the exec is done, the program's code and everything else lie
  // somewhere.
  const std::string done = plantedStat("4194304 4198400", "4096 4112 4112 4140");
  const std::vector<Case> cases = {
      {"nothing laid out", plantedStat("0 0", "4096 0 0 0"), done, false},
      {"its command line laid out, its environment not yet", plantedStat("0 0", "4096 4112 0 0"), done, true},
      {"its environment being laid out", plantedStat("0 0", "4096 4112 4112 4112"), done, true},
  };
  const std::string commandLine = std::string("/bin/sleep") + '\0' + "1000" + '\0';
  const std::string owner = "2147483645:12345";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    testsupport::TempWorld world;
    // A number no process of this machine can have.
    const std::string process = world.path("proc/2147483646");
    std::filesystem::create_directories(process);
    std::ofstream(process + "/stat") << c.statBefore;
    std::ofstream(process + "/cmdline") << (c.commandLineBefore ? commandLine : "");
    const std::string environment = process + "/environ";
    ASSERT_EQ(mkfifo(environment.c_str(), 0600), 0);

    const testsupport::ProcTreeForTesting tree(world.path("proc"));
    std::vector<testsupport::MarkedProcess> listed;
    std::atomic<bool> done{false};
    std::atomic<pid_t> listerId{0};
    std::thread lister([&] {
      listerId = testsupport::currentThreadId();
      listed = testsupport::markedProcesses(owner);
      done = true;
    });
    while (listerId == 0) std::this_thread::yield();
    // First the environment of a process inside its exec: nothing. The pipe
    // is closed once the listing waits to read it.
    const int first = openOnceRead(environment, done);
    EXPECT_GE(first, 0) << "the listing never read the environment";
    if (first >= 0) {
      EXPECT_TRUE(testsupport::waitUntilThreadWaitsIn(listerId, {SYS_read}));
      close(first);
    }
    // The listing closes the pipe before it looks any further, and waits to
    // open it again only where it reads the environment again (a listing
    // that ends instead has taken the process for one without a mark). By
    // then the exec is done.
    const bool reread = testsupport::waitUntilThreadWaitsIn(listerId, {SYS_openat});
    const int second = reread ? openOnceRead(environment, done) : -1;
    if (second >= 0) {
      std::ofstream(process + "/stat") << c.statAfter;
      std::ofstream(process + "/cmdline") << commandLine;
      const std::string mark = std::string(testsupport::kTestOwnerVariable) + "=" + owner + '\0';
      EXPECT_EQ(write(second, mark.data(), mark.size()), static_cast<ssize_t>(mark.size()));
      close(second);
    }
    lister.join();
    EXPECT_GE(second, 0) << "the listing took the process for one without a mark";
    EXPECT_EQ(listed.size(), 1u);
    if (listed.size() != 1) continue;
    EXPECT_EQ(listed[0].pid, 2147483646);
    EXPECT_EQ(listed[0].owner, owner);
    EXPECT_EQ(listed[0].command, "/bin/sleep 1000");
  }
}

// A process whose environment is laid out and empty, as a program started
// with none has, is listed as one without a mark at the first look.
TEST(ProcReaders, AProcessStartedWithNoEnvironmentIsNotWaitedFor) {
  testsupport::ChildProcess bare;
  ASSERT_TRUE(bare.start({"/usr/bin/env", "-i", "/bin/sleep", "1000"}));
  // env replaces itself with the sleeper: its command line tells when.
  const std::string commandLine = "/proc/" + std::to_string(bare.pid()) + "/cmdline";
  while (testsupport::process_detail::readWhole(commandLine).rfind("/bin/sleep", 0) != 0) {
    ASSERT_FALSE(testsupport::processEnded(bare.pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(testsupport::waitForExec(bare.pid()));
  EXPECT_EQ(testsupport::settledOwnerMarkOf(bare.pid()), "");
  EXPECT_FALSE(testsupport::process_detail::inExec(bare.pid()));
  bare.kill();
  bare.finish();
}

// A process that ends between the opening of one of its /proc files and
// the read is gone: its stat and command line fail to read (ESRCH), its
// environment reads as nothing. None of them may throw.
TEST(ProcReaders, AFileReadAfterItsProcessEndedAndWasCollectedIsEmpty) {
  for (const char* file : {"stat", "cmdline", "environ"}) {
    testsupport::ChildProcess sleeper;
    ASSERT_TRUE(sleeper.start({"/bin/sleep", "1000"}));
    const testsupport::process_detail::ProcFile opened("/proc/" + std::to_string(sleeper.pid()) + "/" + file);
    ASSERT_TRUE(opened.isOpen()) << file;
    sleeper.kill();
    ASSERT_EQ(sleeper.finish(), 128 + SIGKILL) << file;
    std::string content = "unread";
    EXPECT_NO_THROW(content = opened.readAll()) << file;
    EXPECT_EQ(content, "") << file;
  }
}

// The guard lists its program's marked processes again and again while the
// program's own children end and are collected: a listing that meets a
// process on its way out leaves it out, and never throws.
TEST(ProcReaders, ListingMarkedProcessesWhileMarkedChildrenStartAndEnd) {
  const char* own = std::getenv(testsupport::kTestOwnerVariable);
  ASSERT_NE(own, nullptr);
  constexpr int kStarters = 4;
  constexpr int kChildrenEach = 250;
  std::atomic<int> startersDone{0};
  std::atomic<int> failedStarts{0};
  std::vector<std::thread> starters;
  for (int t = 0; t < kStarters; ++t) {
    starters.emplace_back([&] {
      char program[] = "/bin/true";
      char* argv[] = {program, nullptr};
      for (int i = 0; i < kChildrenEach; ++i) {
        pid_t pid = -1;
        if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) {
          ++failedStarts;
          continue;
        }
        waitpid(pid, nullptr, 0);
      }
      ++startersDone;
    });
  }
  int lists = 0;
  int throws = 0;
  while (startersDone.load() < kStarters) {
    try {
      testsupport::markedProcesses(own);
    } catch (const std::exception& error) {
      ADD_FAILURE() << error.what();
      ++throws;
    }
    ++lists;
  }
  for (std::thread& starter : starters) starter.join();
  EXPECT_EQ(failedStarts.load(), 0);
  EXPECT_EQ(throws, 0) << "in " << lists << " lists";
}

}  // namespace
