#include "platform/paths.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace platform::paths {
namespace {

std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string homeFolder() {
  const std::string home = setting("HOME", "");
  return home.empty() ? std::string("/") : home;
}

// A private folder must be a real folder, owned by us, with no access for
// anyone else; otherwise another user could read or plant our sockets.
bool isPrivateFolderOfOurs(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != geteuid()) return false;
  return (st.st_mode & 077) == 0;
}

std::string privateFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
  return isPrivateFolderOfOurs(path) ? path : std::string();
}

}  // namespace

std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

std::string machineRoot() { return withSlash(setting("ZERIN_MACHINE_ROOT", "/")); }

std::string userRegistryHive() {
  const std::string config = setting("XDG_CONFIG_HOME", homeFolder() + "/.config");
  return config + "/zerin/registry/user.sqlite";
}

std::string machineRegistryHive() { return machineRoot() + "var/lib/zerin/registry/machine.sqlite"; }

std::string commonAppDataFolder() { return machineRoot() + "var/lib/zerin"; }

std::string userAppDataFolder() {
  return setting("XDG_DATA_HOME", homeFolder() + "/.local/share") + "/zerin";
}

std::string programFilesFolder() { return machineRoot() + "opt/zerin"; }

std::string commonFilesFolder() { return machineRoot() + "usr/share/zerin/common"; }

std::string serviceSocketFolder() { return machineRoot() + "run/zerin"; }

std::string userRuntimeFolder() {
  const std::string runtime = setting("XDG_RUNTIME_DIR", "");
  if (!runtime.empty()) {
    if (!isPrivateFolderOfOurs(runtime)) return {};
    return privateFolder(runtime + "/zerin");
  }
  return privateFolder(tempFolder() + "/zerin-" + std::to_string(geteuid()));
}

std::string executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string tempFolder() { return setting("TMPDIR", "/tmp"); }

std::string serviceControlProgram() {
  return setting("ZERIN_SERVICE_CONTROL", executableFolder() + "/zerin-sc");
}

std::string urlOpener() { return setting("ZERIN_URL_OPENER", "/usr/bin/xdg-open"); }

std::string signinApiHost() { return setting("ZERIN_SIGNIN_API_HOST", "api.photos.zerin.example"); }

std::string signinWebHost() { return setting("ZERIN_SIGNIN_WEB_HOST", "photos.zerin.example"); }

int registryLockWaitMs() {
  constexpr int kDefault = 15000;
  const std::string text = setting("ZERIN_REGISTRY_LOCK_WAIT_MS", "");
  if (text.empty() || text.size() > 6) return kDefault;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefault;
    value = value * 10 + (c - '0');
  }
  return value <= 600000 ? value : kDefault;
}

bool makeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform::paths
