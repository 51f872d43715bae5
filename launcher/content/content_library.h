// The launcher's two probes of the maker's content library ("kvd.dll"),
// whose absence is no error, and the loading they share with the download
// worker.
#pragma once

#include <QString>

#include "launcher/content/kvd/kvd_values.h"
#include "platform/library.h"

// The loaded content library, or null when it is missing. Each successful
// call is one load of the library.
platform::library::Handle loadContentLibrary();

// The library's client identifier; empty without the library or when it
// does not deliver one.
QString contentClientId();
// False only when the library answered that the online services are not
// available to this launcher.
bool contentServicesEnabled();
