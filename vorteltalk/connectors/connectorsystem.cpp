#include "vorteltalk/connectors/connectorsystem.h"

#include <sys/stat.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "vorteltalk/endpoint/vorteltalk.h"

namespace QvObjects {
namespace {

std::atomic<ConnectorSystem*> installed{nullptr};

ConnectorSystem& systemOwn() {
  // Never destroyed: connectors may launch while the process exits.
  static auto* own = new ConnectorSystem;
  return *own;
}

std::string folderOf(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

bool ConnectorSystem::launchApplication(const char* path, const char* arguments, bool /*background*/,
                                        uint32_t* processId) {
  if (processId != nullptr) *processId = 0;
  if (path == nullptr || *path == '\0') return false;
  if (std::strncmp(path, "https://", 8) == 0) {
    std::string url(path);
    url += "?sender=";
    url += VortelTalk::getOwnSpecifier().c_str();
    return platform::process::openUrl(url);
  }
  // The command line the application would get on its own system: its path
  // in double quotes, then the arguments. Splitting it by the same rules
  // gives the program and its argument vector.
  std::string commandLine;
  if (path[0] == '"') {
    commandLine = path;
  } else {
    commandLine = "\"";
    commandLine += path;
    commandLine += '"';
  }
  if (arguments != nullptr) {
    commandLine += ' ';
    commandLine += arguments;
  }
  std::vector<std::string> parts = platform::process::splitCommandLine(commandLine);
  if (parts.empty() || parts.front().empty()) return false;
  const std::string program = parts.front();
  parts.erase(parts.begin());
  // The background flag asks for a minimised window, which a started
  // program here has no way to be told; it starts as any other.
  const pid_t pid = platform::process::start(program, parts, folderOf(program));
  if (pid <= 0) return false;
  if (processId != nullptr) *processId = static_cast<uint32_t>(pid);
  return true;
}

bool ConnectorSystem::fileExists(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && stat(path, &st) == 0;
}

QoString ConnectorSystem::resolveShortcut(const char* path) {
  if (path == nullptr) return QoString();
  struct stat st {};
  if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return QoString(path);
  char resolved[PATH_MAX];
  if (realpath(path, resolved) == nullptr) return QoString(path);
  return QoString(resolved);
}

void ConnectorSystem::bringToFront(const char* /*windowClassName*/) {}

bool ConnectorSystem::developerOverridesAllowed() {
  return platform::paths::setting("ZERIN_DEVELOPER_APPS", "0") == "1";
}

QoString ConnectorSystem::trustedDomainSuffix() {
  std::string suffix = platform::paths::setting("ZERIN_TRUSTED_DOMAIN_SUFFIX", kDefaultTrustedDomainSuffix);
  // Without its dot the suffix would also match "evilzerin.example".
  if (suffix.front() != '.') suffix.insert(suffix.begin(), '.');
  return QoString(suffix.c_str());
}

ConnectorSystem& connectorSystem() {
  ConnectorSystem* system = installed.load();
  return system != nullptr ? *system : systemOwn();
}

void setConnectorSystem(ConnectorSystem* system) { installed = system; }

}  // namespace QvObjects
