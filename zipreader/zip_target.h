// Where extracted files go: folders below a root reached without following
// links (the last one kept open for the next file in it), and each file
// written under a temporary name beside its own and renamed over that name
// only once its data checked out. A file cut short (a failed entry, a kill,
// a full disk) never stands under the entry's name.
#pragma once

#include <string>
#include <vector>

#include "platform/files.h"

namespace zipreader {

// The folders below a root folder.
class TargetFolders {
 public:
  // Takes the root folder's descriptor (or none).
  void reset(platform::Descriptor root = {});
  bool valid() const { return root_.valid(); }
  // The folder of the first `count` parts below the root, made as needed
  // without following a link; none when it cannot be reached. The folder is
  // kept open for the next files in it unless `fresh` asks for a new walk
  // from the root (which also makes again a folder removed since).
  platform::DescriptorRef reach(const std::vector<std::string>& parts, size_t count, bool fresh);

 private:
  platform::Descriptor root_;
  platform::Descriptor last_;
  std::string lastKey_;
};

// Why a file could not be put in place.
enum class TargetProblem {
  none,
  // A folder stands under the name: kept.
  folder,
  // A named pipe, a device or a socket stands under the name: never
  // opened, never replaced.
  special,
  // No temporary file could be made in the folder.
  createFailed,
  // The file could not be closed or renamed into place.
  writeFailed,
};

// One file on its way to its name in a folder.
class PendingFile {
 public:
  PendingFile() = default;
  ~PendingFile() { discard(); }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Makes a new file under a fresh temporary name in the folder (exclusive,
  // no link followed).
  TargetProblem create(platform::DescriptorRef folder, const std::string& name, unsigned mode);
  platform::DescriptorRef descriptor() const { return file_; }
  // Closes the file and renames it to its name. A file or a link standing
  // there is replaced, never written through; a folder, or anything other
  // than a file or a link, is left as it is and refused. On any problem the
  // temporary file is removed.
  TargetProblem commit();
  // Removes the temporary file; nothing under the name changes.
  void discard();

 private:
  platform::Descriptor file_;
  platform::DescriptorRef folder_;
  std::string name_;
  std::string temporary_;
};

}  // namespace zipreader
