// Files as the library sees them: existence, the path separator, and
// shortcuts (symbolic links here).
#pragma once

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// True when something exists at the path.
bool fileExists(const char* path);
// The separator of the paths the library builds.
const char* getPathSeparator();

// The target of a symbolic link (made absolute against the link's folder);
// any other path comes back unchanged.
QoString resolveShortcut(const char* path);

}  // namespace QvObjects
