// A file system mounted over a folder of a test's world, in a mount
// namespace of the test process's own, so that nothing outlives the test.
// Only root may mount.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <memory>
#include <string>
#include <utility>

namespace testsupport {

class Mount {
 public:
  // A small tmpfs of the given size (with room for nothing more once filled).
  static std::unique_ptr<Mount> tmpfs(const std::string& folder, const std::string& options) {
    if (!privateNamespace()) return nullptr;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) return nullptr;
    return std::unique_ptr<Mount>(new Mount(folder));
  }
  // The folder itself again, read-only.
  static std::unique_ptr<Mount> readOnly(const std::string& folder) {
    if (!privateNamespace()) return nullptr;
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return nullptr;
    auto guard = std::unique_ptr<Mount>(new Mount(folder));
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) return nullptr;
    return guard;
  }
  ~Mount() { umount2(folder_.c_str(), MNT_DETACH); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;

 private:
  explicit Mount(std::string folder) : folder_(std::move(folder)) {}
  static bool privateNamespace() {
    static const bool done =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return done;
  }
  std::string folder_;
};

}  // namespace testsupport
