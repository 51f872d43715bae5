/*
 * Works out where the program's files, registry hives, sockets and helper programs live on Linux,
 * mostly from environment settings with fixed fallbacks under a machine root. Every lookup goes
 * through setting, so an unset and an empty variable mean the same. It also checks that per-user
 * runtime folders are private, and it carries registry lock-wait ends from this run to the
 * programs it starts. passRegistryLockWaitEnd records ends in shared state under a mutex;
 * environmentForChildren later merges them into the inherited environment.
 */
#include "platform/paths.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/never_destroyed.h"

// The process's environment as a null-ended array of "NAME=value" texts; environmentForChildren
// copies it entry by entry.
extern char** environ;

namespace platform::paths {
namespace {

// One "<digits> <hive file>" line per hive file, joined by newlines, inherited from the parent and
// passed on to children.
constexpr char kLockWaitEndSetting[] = "ZERIN_REGISTRY_LOCK_WAIT_END";

// Lets callers append "var/..." without a slash of their own; "" becomes "/".
std::string withSlash(std::string path) {
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

// Falls back to "/" when HOME is unset or empty, so derived paths stay absolute.
std::string homeFolder() {
  const std::string home = setting("HOME", "");
  return home.empty() ? std::string("/") : home;
}

// A private folder must be a real folder, owned by us, with no access for
// anyone else; otherwise another user could read or plant our sockets. The
// answer is what is wrong with it, "" when nothing is.
std::string whyNotPrivate(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link, so a link to a private folder is still refused below.
  if (lstat(path.c_str(), &st) != 0) return std::string("cannot be read: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode)) return "is a symbolic link, not a folder";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid()) {
    return "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(geteuid()) + ")";
  }
  // Any group or other bit fails; for example, mode 0750 gives "is open to others (mode 0750)".
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("is open to others (mode ") + mode + "); it must be closed to them (mode 0700)";
  }
  return {};
}

// Makes the folder when missing; what is wrong with it, "" when nothing is.
std::string whyNoPrivateFolder(const std::string& path) {
  // An existing entry is not an error: it then gets the same checks as a new one, since mkdir
  // never changes one that is already there.
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return std::string("cannot be made: ") + std::strerror(errno);
  return whyNotPrivate(path);
}

// The ends a ZERIN_REGISTRY_LOCK_WAIT_END text holds, by hive file. A line
// that is not "<digits> <file>" is left out; the first line for a file counts.
std::map<std::string, int64_t> lockWaitEndsIn(const std::string& text) {
  constexpr size_t kMostDigits = 18;  // stays within int64_t
  std::map<std::string, int64_t> ends;
  size_t start = 0;
  while (start < text.size()) {
    size_t stop = text.find('\n', start);
    if (stop == std::string::npos) stop = text.size();
    const std::string line = text.substr(start, stop - start);
    start = stop + 1;
    const size_t space = line.find(' ');
    // Skips a line that starts with a blank, has no blank, has more digits than kMostDigits, or
    // has nothing after the blank.
    if (space == 0 || space == std::string::npos || space > kMostDigits || space + 1 == line.size()) continue;
    int64_t end = 0;
    bool digits = true;
    for (size_t i = 0; i < space && digits; ++i) {
      digits = line[i] >= '0' && line[i] <= '9';
      end = end * 10 + (line[i] - '0');
    }
    // The file is everything after the first blank, blanks included; emplace keeps the first end
    // for a file. For example, "900 /a\n5 /a" gives {"/a": 900}.
    if (digits) ends.emplace(line.substr(space + 1), end);
  }
  return ends;
}

// What this run passes on to the programs it starts, by hive file: an end,
// or none in place of the inherited one.
struct PassedEnds {
  std::mutex mutex;
  // nullopt drops the file's inherited end from what children see.
  std::map<std::string, std::optional<int64_t>> byFile;
};

PassedEnds& passedEnds() {
  // Never destroyed: a thread may start a program while the process exits.
  static NeverDestroyed<PassedEnds> ends;
  return *ends;
}

}  // namespace

// An unset and an empty variable both give the fallback.
std::string setting(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return value;
}

// ZERIN_MACHINE_ROOT=/srv/root turns the machine hive into "/srv/root/var/lib/...".
std::string machineRoot() { return withSlash(setting("ZERIN_MACHINE_ROOT", "/")); }

std::string userRegistryHive() {
  const std::string config = setting("XDG_CONFIG_HOME", homeFolder() + "/.config");
  return config + "/zerin/registry/user.sqlite";
}

std::string machineRegistryHive() { return machineRoot() + "var/lib/zerin/registry/machine.sqlite"; }

std::string commonAppDataFolder() { return machineRoot() + "var/lib/zerin"; }

std::string userAppDataFolder() { return setting("XDG_DATA_HOME", homeFolder() + "/.local/share") + "/zerin"; }

std::string programFilesFolder() { return machineRoot() + "opt/zerin"; }

std::string commonFilesFolder() { return machineRoot() + "usr/share/zerin/common"; }

std::string serviceSocketFolder() { return machineRoot() + "run/zerin"; }

RuntimeFolderCheck checkUserRuntimeFolder() {
  RuntimeFolderCheck check;
  const std::string runtime = setting("XDG_RUNTIME_DIR", "");
  std::string problem;
  if (!runtime.empty()) {
    check.origin = "XDG_RUNTIME_DIR";
    check.path = runtime;
    // The runtime folder named by XDG_RUNTIME_DIR must itself be private before a subfolder is
    // made in it.
    problem = whyNotPrivate(runtime);
    if (problem.empty()) {
      check.path = runtime + "/zerin";
      problem = whyNoPrivateFolder(check.path);
    }
  } else {
    check.origin = "the default in the temporary folder; XDG_RUNTIME_DIR is not set";
    // Outside XDG_RUNTIME_DIR the folder name carries the effective user id, so users do not share
    // it.
    check.path = tempFolder() + "/zerin-" + std::to_string(geteuid());
    problem = whyNoPrivateFolder(check.path);
  }
  if (!problem.empty()) {
    check.failure = "the per-user runtime folder " + check.path + " (" + check.origin + ") " + problem;
  }
  return check;
}

std::string userRuntimeFolder() {
  RuntimeFolderCheck check = checkUserRuntimeFolder();
  // Empty when the check does not find the folder usable; checkUserRuntimeFolder tells why.
  return check.usable() ? std::move(check.path) : std::string();
}

std::string executableFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // "." when /proc/self/exe cannot be read.
  if (ec) return ".";
  return exe.parent_path().string();
}

std::string tempFolder() { return setting("TMPDIR", "/tmp"); }

std::string serviceControlProgram() { return setting("ZERIN_SERVICE_CONTROL", executableFolder() + "/zerin-sc"); }

std::string urlOpener() { return setting("ZERIN_URL_OPENER", "/usr/bin/xdg-open"); }

std::string signinApiHost() { return setting("ZERIN_SIGNIN_API_HOST", "api.photos.zerin.example"); }

std::string signinWebHost() { return setting("ZERIN_SIGNIN_WEB_HOST", "photos.zerin.example"); }

std::string userLocale() {
  // The first non-empty of LC_ALL, LC_MESSAGES and LANG, in that order; "" when all are unset.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    std::string value = setting(name, "");
    if (!value.empty()) return value;
  }
  return {};
}

int registryLockWaitMs() {
  constexpr int kDefault = 15000;
  const std::string text = setting("ZERIN_REGISTRY_LOCK_WAIT_MS", "");
  // More than 6 characters, any non-digit, or a value above 600000 gives the default; "0" is
  // accepted.
  if (text.empty() || text.size() > 6) return kDefault;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return kDefault;
    value = value * 10 + (c - '0');
  }
  return value <= 600000 ? value : kDefault;
}

std::optional<int64_t> inheritedRegistryLockWaitEnd(const std::string& hiveFile) {
  // Reads only the inherited environment, parsing it at each call; ends given to
  // passRegistryLockWaitEnd do not show here.
  const std::map<std::string, int64_t> ends = lockWaitEndsIn(setting(kLockWaitEndSetting, ""));
  const auto found = ends.find(hiveFile);
  if (found == ends.end()) return std::nullopt;
  return found->second;
}

void passRegistryLockWaitEnd(const std::string& hiveFile, std::optional<int64_t> end) {
  PassedEnds& passed = passedEnds();
  std::lock_guard<std::mutex> lock(passed.mutex);
  // A later call for the same file replaces the earlier one.
  passed.byFile[hiveFile] = end;
}

std::vector<std::string> environmentForChildren() {
  std::map<std::string, std::optional<int64_t>> passed;
  {
    PassedEnds& ends = passedEnds();
    std::lock_guard<std::mutex> lock(ends.mutex);
    // The lock is held only for the copy; environ is read after it is released.
    passed = ends.byFile;
  }
  const std::string prefix = std::string(kLockWaitEndSetting) + "=";
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string text(*entry);
    // The inherited lock-wait entry is dropped only when something was passed; it is rebuilt
    // below.
    if (passed.empty() || text.compare(0, prefix.size(), prefix) != 0) environment.push_back(std::move(text));
  }
  if (passed.empty()) return environment;
  std::map<std::string, int64_t> ends = lockWaitEndsIn(setting(kLockWaitEndSetting, ""));
  for (const auto& [file, end] : passed) {
    // Example: inherited "500 /u", passed {"/u": none, "/m": 900} gives "900 /m".
    if (end) ends[file] = *end;
    else ends.erase(file);
  }
  // No entry at all when no end is left.
  if (ends.empty()) return environment;
  std::string value;
  // Written in the map's order of file names, one line each, in the format lockWaitEndsIn reads.
  for (const auto& [file, end] : ends) {
    if (!value.empty()) value += '\n';
    value += std::to_string(end) + ' ' + file;
  }
  environment.push_back(prefix + value);
  return environment;
}

bool makeFolders(const std::string& path, unsigned mode) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 makes each prefix end before the next slash; "/a/b" tries "/a", then
    // "/a/b". Each mkdir gets `mode`, reduced by the umask.
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (mkdir(partial.c_str(), mode) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  // True only when the full path is a folder in the end, including one that already existed.
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform::paths
