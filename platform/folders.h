// Folders and files made safely where other users may have a hand: below a
// root without following symbolic links, and private temporary folders.
#pragma once

#include <string>

#include "platform/descriptor.h"

namespace platform::folders {

// Creates the folders of `relative` (parts separated by "/"; empty parts and
// "." are skipped) below `root`, parents first, walking by descriptor so that
// no symbolic link below the root is followed. False when a part is "..", a
// link or anything but a folder, or cannot be made.
bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode = 0777);
// The same, and the last folder is held open for working in it (as a base
// for the calls of platform/files); none when it cannot be made or reached so.
Descriptor openFolderBelow(const std::string& root, const std::string& relative, unsigned mode = 0777);

// A file written below a root: its folders are made as by makeFoldersBelow.
// When nothing stands under its name, its data goes straight to a new file of
// that name; otherwise to a new file under a temporary name in its folder,
// which commit() puts in place under its own name, replacing what stood there
// (a link there is replaced, never written through). Dropped uncommitted, the
// new file is removed, so what stood there before is left as it was.
class FileBelow {
 public:
  FileBelow(const std::string& root, const std::string& relative, unsigned mode = 0666);
  ~FileBelow();
  FileBelow(const FileBelow&) = delete;
  FileBelow& operator=(const FileBelow&) = delete;

  // The open file, or none when it could not be made.
  DescriptorRef descriptor() const { return file_; }
  bool commit();

 private:
  Descriptor folder_;
  Descriptor file_;
  std::string name_;
  // The name the data goes to: name_ itself, or a temporary one.
  std::string temporary_;
};

// True when the path itself is a symbolic link.
bool isLink(const std::string& path);

// A new folder "<parent>/<prefix>XXXXXX" made by mkdtemp, open to its owner
// only; empty when it cannot be made.
std::string makePrivateFolder(const std::string& parent, const std::string& prefix);

// A private folder for one piece of work: "<parent>/<prefix>XXXXXX", made as
// by makePrivateFolder and held for as long as the object lives (an
// exclusive flock on the folder itself, which the kernel lets go when the
// process ends, however it ends). Dropping the object removes the folder
// with everything in it. Before making its own, it removes what earlier
// work that never cleaned up left behind (removeStaleWorkFolders).
class WorkFolder {
 public:
  WorkFolder(const std::string& parent, const std::string& prefix);
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // Empty when no folder could be made.
  const std::string& path() const { return path_; }

 private:
  Descriptor folder_;
  std::string path_;
};

// Removes from `parent` the folders named "<prefix>XXXXXX" (six letters or
// digits, as mkdtemp makes them) that no live WorkFolder holds, with what
// they hold. Only real folders of this user go: a link of such a name,
// another user's folder and anything in use are left alone, and no link is
// followed on the way (links inside are removed as links). The number
// removed.
int removeStaleWorkFolders(const std::string& parent, const std::string& prefix);

}  // namespace platform::folders
