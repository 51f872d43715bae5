/*
 * Wraps platform file calls: existence checks, a fixed "/" separator, and the targets of symbolic
 * links.
 */
#include "vorteltalk/system/files.h"

#include <optional>
#include <string>

#include "platform/files.h"

namespace QvObjects {

bool fileExists(const char* path) { return path != nullptr && platform::files::exists(path); }

const char* getPathSeparator() { return "/"; }

QoString resolveShortcut(const char* path) {
  if (path == nullptr) return QoString();
  std::optional<std::string> target = platform::files::symlinkTarget(path);
  if (!target || target->empty()) return QoString(path);
  // A relative target counts from the link's folder, so "/a/b/link" pointing to "c" gives
  // "/a/b/c"; a link path without "/" keeps the target unchanged.
  if (target->front() != '/') {
    const std::string link(path);
    const size_t slash = link.rfind('/');
    if (slash != std::string::npos) *target = link.substr(0, slash + 1) + *target;
  }
  return QoString(target->c_str());
}

}  // namespace QvObjects
