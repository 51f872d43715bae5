// A per-user lock that one process at a time holds: an exclusive flock on
// "<runtime folder>/<name>.lock" (platform::paths::userRuntimeFolder()).
//
// The kernel drops the lock when the holder ends, however it ends, so a lock
// file left behind by a killed process stops nobody. The descriptor is
// close-on-exec: programs that the holder starts do not keep the lock alive
// after it has ended. A waiting lock serialises short critical sections
// between processes (creating a shared value once).
#pragma once

#include <string>

#include "platform/descriptor.h"

namespace platform {

class InstanceLock {
 public:
  enum class State {
    Held,           // this object holds the lock
    HeldElsewhere,  // another holder has it (another process, or another
                    // InstanceLock of this one)
    Failed,         // no usable runtime folder, a bad name, or the file
                    // cannot be opened
  };

  enum class Wait {
    No,   // try once
    Yes,  // wait until the other holder lets go
  };

  // Tries once, or waits for the lock with Wait::Yes. A name is one path
  // component: not empty, not "." or "..", without "/" or NUL.
  explicit InstanceLock(const std::string& name, Wait wait = Wait::No);
  // Releases the lock when held.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  bool held() const { return state_ == State::Held; }
  // For a Failed lock, what failed and why, naming the file or the runtime
  // folder (and where that folder comes from); "" otherwise.
  const std::string& failure() const { return failure_; }

  // The lock file of `name`; empty when the name is not usable or there is
  // no runtime folder.
  static std::string pathFor(const std::string& name);

 private:
  Descriptor file_;
  State state_ = State::Failed;
  std::string failure_;
};

}  // namespace platform
