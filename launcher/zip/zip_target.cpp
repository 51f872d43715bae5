/*
 * Writes extracted files into a folder tree. TargetFolders opens nested subfolders from a root and
 * caches the last one reached under its joined path. PendingFile writes into a temporary file in
 * the folder, which takes the final name only on commit.
 */
#include "launcher/zip/zip_target.h"

namespace zipreader {

namespace files = platform::files;

void TargetFolders::reset(int root) {
  root_.reset(root);
  last_.reset();
  lastKey_.clear();
}

int TargetFolders::reach(const std::vector<std::string>& parts, size_t count, bool fresh) {
  if (!root_.valid()) return -1;
  std::string key;
  for (size_t i = 0; i < count; ++i) key += parts[i] + '/';
  // The cached folder is reused only for the same parts; fresh forces reopening from the root.
  if (fresh || !last_.valid() || key != lastKey_) {
    files::Descriptor current(files::duplicate(root_.get()));
    for (size_t i = 0; i < count && current.valid(); ++i) {
      current = files::Descriptor(files::openSubfolder(current.get(), parts[i]));
    }
    last_ = std::move(current);
    lastKey_ = std::move(key);
  }
  return last_.get();
}

TargetProblem PendingFile::create(int folder, const std::string& name, unsigned mode) {
  discard();
  switch (files::kindIn(folder, name)) {
    case files::Kind::folder: return TargetProblem::folder;
    case files::Kind::special: return TargetProblem::special;
    default: break;
  }
  file_.reset(files::createTemporaryFileIn(folder, ".zip-", mode, temporary_));
  if (!file_.valid()) return TargetProblem::createFailed;
  folder_ = folder;
  name_ = name;
  return TargetProblem::none;
}

bool PendingFile::commit() {
  if (!file_.valid()) return false;
  if (file_.close() && files::renameIn(folder_, temporary_, name_)) {
    temporary_.clear();
    return true;
  }
  // A failed close or rename also removes the temporary file.
  discard();
  return false;
}

void PendingFile::discard() {
  file_.reset();
  if (!temporary_.empty()) files::removeIn(folder_, temporary_);
  temporary_.clear();
}

}  // namespace zipreader
