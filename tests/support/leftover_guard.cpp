// Linked into every test program: marks the program's environment before
// any test runs, so that everything it starts carries the mark, and when the
// tests are done, fails the program naming each process it started that
// still runs (which it then ends, so that nothing outlives the program).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "support/test_processes.h"

namespace {

class LeftoverGuard : public ::testing::Environment {
 public:
  void TearDown() override {
    const char* own = std::getenv(testsupport::kTestOwnerVariable);
    if (!own) return;
    // A program that is on its way out when the tests end (its last record
    // written, its exit under way) is given a while to finish; one that
    // still runs after it was left running.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<testsupport::MarkedProcess> left = testsupport::markedProcesses(own);
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      left = testsupport::markedProcesses(own);
    }
    for (const testsupport::MarkedProcess& process : left) {
      ADD_FAILURE() << "left running after the tests: process " << process.pid << ": " << process.command;
      testsupport::endMarkedProcess(process.pid, own);
    }
  }
};

const bool kGuarded = [] {
  setenv(testsupport::kTestOwnerVariable, testsupport::processMark(getpid()).c_str(), 1);
  ::testing::AddGlobalTestEnvironment(new LeftoverGuard);
  return true;
}();

}  // namespace
