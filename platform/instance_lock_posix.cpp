#include "platform/instance_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/paths.h"

namespace platform {

namespace {

bool isUsableName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

std::string InstanceLock::pathFor(const std::string& name) {
  if (!isUsableName(name)) return {};
  const std::string folder = paths::userRuntimeFolder();
  if (folder.empty()) return {};
  return folder + "/" + name + ".lock";
}

InstanceLock::InstanceLock(const std::string& name, Wait wait) {
  const std::string path = pathFor(name);
  if (path.empty()) return;
  // The runtime folder is private to us; O_NOFOLLOW still keeps a planted
  // link from pointing the lock somewhere else.
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  int rc;
  do {
    rc = flock(fd, wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    fd_ = fd;
    state_ = State::Held;
    return;
  }
  state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Failed;
  close(fd);
}

InstanceLock::~InstanceLock() {
  // The file stays: removing it could let a third process lock a new file
  // while a second one still holds the old, unlinked one.
  if (fd_ >= 0) close(fd_);
}

}  // namespace platform
