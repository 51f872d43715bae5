// The checks that keep what tests start from outliving them: a test program
// that leaves a process running fails, naming it, and ends it; a process
// left by a test program that never got to that check (killed, as by the
// test runner's time limit) is named and ended by the suite's last check.
#include <gtest/gtest.h>

#include <string>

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

bool ended(pid_t pid) {
  const char state = testsupport::processState(pid);
  return state == 0 || state == 'Z' || state == 'X';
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
  EXPECT_TRUE(ended(sleeper));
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
  ASSERT_FALSE(ended(sleeper)) << "its own session kept it from the program's group";

  testsupport::ChildProcess check;
  ASSERT_TRUE(check.start({TEST_LEFTOVERS}));
  const std::string output = check.readAll();
  EXPECT_EQ(check.wait(), 1) << output;
  EXPECT_NE(output.find(": process " + std::to_string(sleeper) + ": /bin/sleep 1000"), std::string::npos) << output;
  EXPECT_TRUE(ended(sleeper));
}

}  // namespace
