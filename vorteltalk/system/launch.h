// Starting applications and asking whether a process runs.
#pragma once

#include <cstdint>

#include "vorteltalk/base/qo_string.h"

namespace QvObjects {

// Starts an application. A path beginning with "https://" goes, with
// "?sender=" and the main endpoint's specifier appended, to the web-address
// opener. Any other path must name an executable by absolute path (a path in
// double quotes is taken without them); it runs detached in the folder that
// holds it, with the arguments split from the command line and no
// descriptors of ours. processId (may be null) gets the new process's id, 0
// when none started. The background flag asks for a window that does not
// take the focus; desktops here decide that themselves.
bool launchApplication(const char* path, const char* arguments, bool background, uint32_t* processId);

// True when the process runs: our own children are reaped and remembered, so
// a recycled process id of a child that ended never counts; any other process
// must exist, not be a zombie, and belong to our user.
bool isProcessAlive(uint32_t pid);

// Where the web-address sender comes from: the endpoint layer installs a
// source that answers the main endpoint's specifier. Without one the address
// ends in an empty sender.
using LaunchSenderSource = QoString (*)();
void setLaunchSenderSource(LaunchSenderSource source);
LaunchSenderSource launchSenderSource();

}  // namespace QvObjects
