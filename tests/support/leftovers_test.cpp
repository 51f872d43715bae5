// The checks that keep what tests start from outliving them: a test program
// that leaves a process running fails, naming it, and ends it; a process
// left by a test program that never got to that check (killed, as by the
// test runner's time limit) is named and ended by the suite's last check.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_world.h"
#include "support/test_processes.h"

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

TEST(LeftoverChecks, TheLastCheckNamesAndEndsWhatAKilledTestProgramLeftRunning) {
  testsupport::TempWorld world;
  world.set("LEFTOVER_FIXTURE_MODE", "hang");
  testsupport::ChildProcess fixture;
  ASSERT_TRUE(fixture.start({LEFTOVER_FIXTURE}));
  const pid_t sleeper = sleeperOf(fixture);
  ASSERT_GT(sleeper, 0);
  fixture.kill();
  fixture.wait();
  ASSERT_FALSE(testsupport::processEnded(sleeper)) << "its own session kept it from the program's group";

  testsupport::ChildProcess check;
  ASSERT_TRUE(check.start({TEST_LEFTOVERS}));
  const std::string output = check.readAll();
  EXPECT_EQ(check.wait(), 1) << output;
  EXPECT_NE(output.find(": process " + std::to_string(sleeper) + ": /bin/sleep 1000"), std::string::npos) << output;
  EXPECT_TRUE(testsupport::processEnded(sleeper));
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
