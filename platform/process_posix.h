// What /proc tells of a process, for the POSIX implementation of processes
// and its tests; nothing outside platform/ and its tests includes it.
#pragma once

#include "platform/process.h"

namespace platform::process {

// Whether /proc shows a process that kill() has just found as ended: a
// zombie, or an entry that is gone or can no longer be read, since the
// process ended and was collected after kill() saw it. `signalable` says
// whether kill() could signal it: another user's process may be hidden from
// us, so a missing entry then tells nothing. Without /proc at all nothing is
// known either, and kill() is trusted.
bool procShowsEnded(Id id, bool signalable);

}  // namespace platform::process
