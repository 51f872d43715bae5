// Whether a process holds a lock on a file, read from /proc without touching
// the lock: a test that took the lock to see whether it was free would hold
// it for that moment, and a program starting then would find it taken.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>

#include "test_processes.h"

namespace testsupport {

// True while `pid` holds an exclusive flock on the file at `path`: one of
// its descriptors is open on that file, and the kernel lists the lock under
// that descriptor (a process waiting for the lock is not listed).
inline bool holdsFlock(pid_t pid, const std::string& path) {
  struct stat file {};
  if (pid <= 0 || ::stat(path.c_str(), &file) != 0) return false;
  const std::string base = "/proc/" + std::to_string(pid);
  const std::unique_ptr<DIR, int (*)(DIR*)> descriptors(opendir((base + "/fd").c_str()), closedir);
  if (!descriptors) return false;
  while (const dirent* entry = readdir(descriptors.get())) {
    if (entry->d_name[0] == '.') continue;
    struct stat opened {};
    if (::stat((base + "/fd/" + entry->d_name).c_str(), &opened) != 0) continue;
    if (opened.st_dev != file.st_dev || opened.st_ino != file.st_ino) continue;
    // "lock:\t1: FLOCK  ADVISORY  WRITE <pid> <dev>:<inode> 0 EOF"
    std::istringstream info(process_detail::readWhole(base + "/fdinfo/" + entry->d_name));
    for (std::string line; std::getline(info, line);) {
      if (line.rfind("lock:", 0) == 0 && line.find(" FLOCK ") != std::string::npos &&
          line.find(" WRITE ") != std::string::npos)
        return true;
    }
  }
  return false;
}

}  // namespace testsupport
