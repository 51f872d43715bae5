// A secret of the user's login session, for processes of the same user that
// must agree on a key when the per-user registry gives them none.
//
// It is kept in a file of the per-user runtime folder (private to the user:
// platform::paths::userRuntimeFolder), made there on first use with 0600
// and read without following links. Processes of the same user in the same
// session read the same key; no other user can.
#pragma once

#include <string>

namespace platform {

// The key kept under `name` (one path component) in the runtime folder:
// 16 random bytes written as 32 upper-case hexadecimal digits. Empty when it
// can be neither read nor made; the reason is reported (platform/problems),
// naming the file.
std::string sessionKey(const std::string& name);

}  // namespace platform
