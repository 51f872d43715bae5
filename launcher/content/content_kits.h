// Content kits and the registration of the content folders: the welcome
// screen's snack choice registers the content category folders that exist
// with the file-monitor service, then unpacks every kit (a zip archive in
// the kits folder) that has no marker yet. GUI thread only.
#pragma once

#include <string>

namespace ZAsrv {
class Client;
}

// root ends with "/". True when at least one kit was opened for unpacking.
bool InstallContentKits(const std::u16string& root, bool skipRegistration);
// False when an exception ended the registration; never throws.
bool RegisterContentFolders(const std::u16string& root);
// Sends the folder when it exists as a folder.
void RegisterContentFolder(ZAsrv::Client& client, const std::u16string& path);
