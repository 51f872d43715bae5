// The suite's last check: a process that carries the mark of a test program
// that has ended (crashed, or stopped by the test runner's time limit before
// it could end what it started) is named and ended, and the check fails.
// With a mark as its argument it looks only at that test program's
// processes: its own test runs it so while other test programs run, and
// must leave what they may leave to the last check.
#include <cstdio>
#include <string>

#include "support/test_processes.h"

int main(int argc, char** argv) {
  const std::string owner = argc > 1 ? argv[1] : "";
  int left = 0;
  for (const testsupport::MarkedProcess& process : testsupport::markedProcesses(owner)) {
    if (testsupport::markedOwnerRuns(process.owner)) continue;
    std::printf("left running by the ended test program %s: process %d: %s\n", process.owner.c_str(), process.pid,
                process.command.c_str());
    testsupport::endMarkedProcess(process.pid, process.owner);
    ++left;
  }
  if (left == 0) std::printf("no test left a process running\n");
  return left == 0 ? 0 : 1;
}
