#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "platform/descriptor_posix.h"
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
  if (!isUsableName(name)) {
    failure_ = "the lock name \"" + name.substr(0, name.find('\0')) + "\" cannot name a file";
    return;
  }
  const paths::RuntimeFolderCheck folder = paths::checkUserRuntimeFolder();
  if (!folder.usable()) {
    failure_ = folder.failure;
    return;
  }
  const std::string path = folder.path + "/" + name + ".lock";
  const auto fail = [&](const char* what) {
    failure_ = std::string(what) + " " + path + " in the per-user runtime folder (" + folder.origin +
               "): " + std::strerror(errno);
  };
  // The runtime folder is private to us; O_NOFOLLOW still keeps a planted
  // link from pointing the lock somewhere else.
  Descriptor file(open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) {
    fail("cannot open the lock file");
    return;
  }
  int rc;
  do {
    rc = flock(fdOf(file), wait == Wait::Yes ? LOCK_EX : LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    file_ = std::move(file);
    state_ = State::Held;
    return;
  }
  if (errno == EWOULDBLOCK) {
    state_ = State::HeldElsewhere;
  } else {
    fail("cannot lock the lock file");
  }
}

// The file stays: removing it could let a third process lock a new file while
// a second one still holds the old, unlinked one.
InstanceLock::~InstanceLock() = default;

}  // namespace platform
