// File utilities of the content code: the download worker uses them on its
// own thread, the kits and snacks on the GUI thread. None keeps state.
// Walks never follow a symbolic link out of the tree they work on.
#pragma once

#include <QByteArray>
#include <QString>

#include "platform/files.h"

// A folder below a root that other users may write to (the content root),
// reached from the root without following any link below it and made when
// missing, then held open: what it does always happens in that folder,
// whatever is renamed or planted meanwhile. No link in it is followed.
class FolderBelowRoot {
 public:
  // `relative` is made of "/"-separated names; ".." is refused.
  FolderBelowRoot(const QString& root, const QString& relative);

  bool isOpen() const { return folder_.valid(); }
  // root + relative, for messages.
  const QString& path() const { return path_; }
  platform::DescriptorRef descriptor() const { return folder_; }

  // A regular file's bytes; false when it is missing, or when anything
  // else (a link, a named pipe, ...) stands there or it cannot be read,
  // then with `why` naming it (left alone when the file is simply missing).
  bool readFile(const QString& name, QByteArray& bytes, QString* why = nullptr) const;
  // Puts the bytes in place under the name, written beside it and renamed
  // over it: a link there is replaced, never written through.
  bool replaceFile(const QString& name, const QByteArray& bytes) const;
  // Removes a file or link of that name (never a folder).
  bool removeFile(const QString& name) const;
  // Copies the files and folders of `source`, a folder of our own, into
  // this one, replacing files of the same names as replaceFile does. Links
  // in the source are not copied, and nothing is copied into a link that
  // stands in this folder where a subfolder goes.
  void copyTreeFrom(const QString& source) const;

 private:
  platform::Descriptor folder_;
  QString path_;
};

// False for an empty path, else QFile::remove.
bool removeFile(const QString& path);
// Gives the owner write permission; true when the path exists afterwards.
bool clearReadOnly(const QString& path);
// Creates a folder and its missing parents.
bool makePath(const QString& path);
// Copies a folder tree over another (made when missing), replacing files.
// Links in the source are not copied, and nothing is copied through a link
// in the target.
void copyFolderTree(const QString& source, const QString& target);
// Deletes a folder tree. Links are not followed and stay, so a folder that
// holds one stays too (false).
bool removeFolderTree(const QString& path);
// Creates every folder named by a prefix of the path that ends at a
// separator ("/" or "\"); the part after the last separator is not created.
bool createDirectoryChain(const QString& path);
