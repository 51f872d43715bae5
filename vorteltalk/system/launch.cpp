/*
 * Starts applications and checks processes through the platform process layer. The sender source
 * is held atomically, so another layer can set it while launches run; launchApplication reads it
 * only for https addresses. Any other path is unquoted and split into program and folder, then
 * started with the arguments split from the command line.
 */
#include "vorteltalk/system/launch.h"

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "vorteltalk/system/command_line.h"

namespace QvObjects {

namespace {

std::atomic<LaunchSenderSource> senderSource{nullptr};

}  // namespace

void setLaunchSenderSource(LaunchSenderSource source) { senderSource = source; }

LaunchSenderSource launchSenderSource() { return senderSource.load(); }

bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId) {
  (void)background;
  // processId is zeroed first, so every failing return leaves it at 0.
  if (processId != nullptr) *processId = 0;
  if (path == nullptr || *path == '\0') return false;
  if (std::strncmp(path, "https://", 8) == 0) {
    std::string url(path);
    url += "?sender=";
    if (LaunchSenderSource source = senderSource.load()) url += source().c_str();
    return platform::process::openUrl(url);
  }
  std::string program(path);
  // Only a leading quote is stripped: "\"/opt/a b/app\"" gives "/opt/a b/app", and anything after
  // the closing quote is dropped.
  if (program.front() == '"') {
    const size_t close = program.find('"', 1);
    program = program.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  const size_t slash = program.find_last_of("/\\");
  std::string folder;
  // A program directly under the root runs in "/", and a bare name with no slash gets an empty
  // folder.
  if (slash != std::string::npos) folder = slash == 0 ? std::string("/") : program.substr(0, slash);
  const std::vector<std::string> args = splitCommandLineArguments(arguments);
  const platform::process::Id child = platform::process::start(program, args, folder);
  if (child <= 0) return false;
  if (processId != nullptr) *processId = static_cast<uint32_t>(child);
  return true;
}

bool isProcessAlive(uint32_t id) { return id != 0 && platform::process::isAliveOfCurrentUser(id); }

}  // namespace QvObjects
