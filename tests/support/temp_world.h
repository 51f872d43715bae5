// A private world for one test: a temporary folder that holds HOME, the XDG
// folders, the machine root and the runtime folder, set in the environment for
// the test's life and removed afterwards, and a session bus that no program
// can reach or start. Child processes inherit it.
#pragma once

#include <sys/stat.h>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

namespace testsupport {

class TempWorld {
 public:
  TempWorld() {
    std::string pattern = std::filesystem::temp_directory_path().string() + "/zerin-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const char* sub : {"home", "config", "data", "runtime", "machine", "tmp"}) {
      std::filesystem::create_directories(root_ + "/" + sub);
    }
    chmod((root_ + "/runtime").c_str(), 0700);
    set("HOME", root_ + "/home");
    set("XDG_CONFIG_HOME", root_ + "/config");
    set("XDG_DATA_HOME", root_ + "/data");
    set("XDG_RUNTIME_DIR", root_ + "/runtime");
    set("ZERIN_MACHINE_ROOT", root_ + "/machine");
    set("TMPDIR", root_ + "/tmp");
    // A session bus address where nothing listens: a toolkit that looks for
    // the bus (the accessibility bridge of a program on a display) fails at
    // once instead of having the bus library fork a launcher for one, which
    // may hang in the fork of a sanitized, threaded program and outlives the
    // test when it does not. No program here needs the bus.
    set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root_ + "/no-session-bus");
  }

  ~TempWorld() {
    for (const auto& [name, old] : saved_) {
      if (old) setenv(name.c_str(), old->c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

  TempWorld(const TempWorld&) = delete;
  TempWorld& operator=(const TempWorld&) = delete;

  // Sets an environment variable for this world's life.
  void set(const std::string& name, const std::string& value) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }

  void unset(const std::string& name) {
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    unsetenv(name.c_str());
  }

  const std::string& root() const { return root_; }
  std::string path(const std::string& relative) const { return root_ + "/" + relative; }
  std::string machineRoot() const { return root_ + "/machine"; }

 private:
  std::string root_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace testsupport
