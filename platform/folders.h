// Folders made safely where other users may have a hand: below a root
// without following symbolic links, and private temporary folders.
#pragma once

#include <string>

namespace platform::folders {

// Creates the folders of `relative` (parts separated by "/"; empty parts and
// "." are skipped) below `root`, parents first, walking by descriptor so that
// no symbolic link below the root is followed. False when a part is "..", a
// link or anything but a folder, or cannot be made.
bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode = 0777);

// True when the path itself is a symbolic link.
bool isLink(const std::string& path);

// A new folder "<parent>/<prefix>XXXXXX" made by mkdtemp, open to its owner
// only; empty when it cannot be made.
std::string makePrivateFolder(const std::string& parent, const std::string& prefix);

}  // namespace platform::folders
