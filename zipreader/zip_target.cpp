/*
 * Places extracted files on disk. TargetFolders walks from a root descriptor down to an entry's
 * folder and caches the last folder reached, keyed by its path parts. PendingFile writes into a
 * temporary file in that folder and renames it onto the entry's name on commit. discard, which the
 * destructor also runs, removes any temporary left behind.
 */
#include "zipreader/zip_target.h"

#include <utility>

namespace zipreader {

namespace files = platform::files;

void TargetFolders::reset(platform::Descriptor root) {
  root_ = std::move(root);
  last_.reset();
  lastKey_.clear();
}

platform::DescriptorRef TargetFolders::reach(const std::vector<std::string>& parts, size_t count, bool fresh) {
  if (!root_.valid()) return {};
  std::string key;
  // Each part is followed by '/', so parts a and b with count 2 give "a/b/"; an unchanged key
  // reuses last_.
  for (size_t i = 0; i < count; ++i) key += parts[i] + '/';
  if (fresh || !last_.valid() || key != lastKey_) {
    platform::Descriptor current = files::duplicate(root_);
    // A failed step leaves current invalid and ends the loop, so an invalid reference is returned.
    for (size_t i = 0; i < count && current.valid(); ++i) current = files::openSubfolder(current, parts[i]);
    last_ = std::move(current);
    lastKey_ = std::move(key);
  }
  return last_.get();
}

TargetProblem PendingFile::create(platform::DescriptorRef folder, const std::string& name, unsigned mode) {
  // Removes any earlier temporary first, so one PendingFile holds at most one.
  discard();
  file_ = files::createTemporaryFileIn(folder, ".zip-", mode, temporary_);
  if (!file_.valid()) {
    temporary_.clear();
    return TargetProblem::createFailed;
  }
  folder_ = folder;
  name_ = name;
  return TargetProblem::none;
}

TargetProblem PendingFile::commit() {
  if (!file_.valid()) return TargetProblem::writeFailed;
  TargetProblem problem = TargetProblem::writeFailed;
  bool existed = false;
  // A failure to close counts as a write failure, before any rename is tried.
  if (!file_.close()) {
    problem = TargetProblem::writeFailed;
  } else if (files::renameNewIn(folder_, temporary_, name_, existed)) {
    problem = TargetProblem::none;
  } else if (existed) {
    // Only now is it looked at what stands there: the usual case, nothing,
    // costs no look.
    switch (files::kindIn(folder_, name_)) {
      case files::Kind::folder: problem = TargetProblem::folder; break;
      case files::Kind::special: problem = TargetProblem::special; break;
      default:
        // A file or link standing there is replaced by a plain rename.
        if (files::renameIn(folder_, temporary_, name_)) problem = TargetProblem::none;
        break;
    }
  }
  if (problem == TargetProblem::none) {
    temporary_.clear();
  } else {
    discard();
  }
  return problem;
}

void PendingFile::discard() {
  file_.reset();
  // folder_ is used only when a temporary name exists, which holds only after a successful create.
  if (!temporary_.empty()) files::removeIn(folder_, temporary_);
  temporary_.clear();
}

}  // namespace zipreader
