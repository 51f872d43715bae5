// The few file operations that callers outside platform/ need and the C++
// library does not give in the form they need: existence without following
// rules of its own, symbolic-link targets, canonical paths, and creating a
// new file that must not exist yet.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::files {

// True when something exists at the path (a link counts when its target
// exists). False for an empty path.
bool exists(const std::string& path);

// The target of a symbolic link as stored in it (may be relative to the
// link's folder); nothing when the path is not a link or cannot be read.
std::optional<std::string> symlinkTarget(const std::string& path);

// The absolute path with every link, "." and ".." resolved; empty when the
// path does not exist.
std::string canonicalPath(const std::string& path);

// Creates a file that must not exist yet (never through a link at that
// path), readable by everyone and writable by us, holding `content`. A file
// that could not be written whole is removed again. False when it existed
// or could not be made.
bool createNewFile(const std::string& path, std::string_view content);

}  // namespace platform::files
