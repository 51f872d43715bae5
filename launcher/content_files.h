// File utilities of the content code: the download worker uses them on its
// own thread, the kits and snacks on the GUI thread. None keeps state.
// Walks never follow a symbolic link out of the tree they work on.
#pragma once

#include <QString>

// False for an empty path, else QFile::remove.
bool removeFile(const QString& path);
// Gives the owner write permission; true when the path exists afterwards.
bool clearReadOnly(const QString& path);
// Creates a folder and its missing parents.
bool makePath(const QString& path);
// Copies a folder tree over another, replacing files. Links in the source
// are not copied, and nothing is copied through a link in the target.
void copyFolderTree(const QString& source, const QString& target);
// Deletes a folder tree. Links are not followed and stay, so a folder that
// holds one stays too (false).
bool removeFolderTree(const QString& path);
// Creates every folder named by a prefix of the path that ends at a
// separator ("/" or "\"); the part after the last separator is not created.
bool createDirectoryChain(const QString& path);
