// Starting the maker's Musewell browser from the welcome screen.
#pragma once

#include <QString>

// The machine's program folder, with a trailing "/".
QString programFilesFolder();

// Starts the browser at its home page for this launcher; when it is not
// installed, offers its download page. The download address is a setting,
// ZERIN_MUSEWELL_DOWNLOAD_ADDRESS.
bool launchMusewellBrowser();
