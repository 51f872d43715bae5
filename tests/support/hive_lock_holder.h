// A child process that holds a registry hive locked, as another program in
// the middle of a long write would: an exclusive SQLite transaction on the
// hive's file, held until the test lets go. Tests that use it link SQLite.
#pragma once

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <string>

#include "support/child_process.h"

namespace testsupport {

class HiveLockHolder {
 public:
  // Returns once the child holds the lock (or has failed to take it).
  explicit HiveLockHolder(const std::string& file) {
    int ready[2];
    int release[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    if (pipe2(release, O_CLOEXEC) != 0) {
      close(ready[0]);
      close(ready[1]);
      return;
    }
    pid_ = forkChild([&] {
      close(ready[0]);
      close(release[1]);
      sqlite3* db = nullptr;
      const bool locked = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                          sqlite3_busy_timeout(db, 10000) == SQLITE_OK &&
                          sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
      const char answer = locked ? 'y' : 'n';
      if (write(ready[1], &answer, 1) != 1) return 2;
      // Held until the test closes its end (or ends).
      char byte = 0;
      while (read(release[0], &byte, 1) < 0) {
      }
      if (locked) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      sqlite3_close(db);
      return locked ? 0 : 1;
    });
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 0;
    holding_ = pid_ > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~HiveLockHolder() { release(); }
  HiveLockHolder(const HiveLockHolder&) = delete;
  HiveLockHolder& operator=(const HiveLockHolder&) = delete;

  bool holding() const { return holding_; }

  // Lets the lock go and waits for the child to end.
  void release() {
    if (release_ >= 0) close(release_);
    release_ = -1;
    if (pid_ > 0) waitForChild(pid_);
    pid_ = -1;
    holding_ = false;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool holding_ = false;
};

}  // namespace testsupport
