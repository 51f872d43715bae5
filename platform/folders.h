// Folders and files made safely where other users may have a hand: below a
// root without following symbolic links, and private temporary folders.
#pragma once

#include <string>

namespace platform::folders {

// Creates the folders of `relative` (parts separated by "/"; empty parts and
// "." are skipped) below `root`, parents first, walking by descriptor so that
// no symbolic link below the root is followed. False when a part is "..", a
// link or anything but a folder, or cannot be made.
bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode = 0777);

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

  // The open file, or -1 when it could not be made.
  int descriptor() const { return file_; }
  bool commit();

 private:
  int folder_ = -1;
  int file_ = -1;
  std::string name_;
  // The name the data goes to: name_ itself, or a temporary one.
  std::string temporary_;
};

// True when the path itself is a symbolic link.
bool isLink(const std::string& path);

// A new folder "<parent>/<prefix>XXXXXX" made by mkdtemp, open to its owner
// only; empty when it cannot be made.
std::string makePrivateFolder(const std::string& parent, const std::string& prefix);

}  // namespace platform::folders
