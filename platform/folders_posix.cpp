#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/descriptor_posix.h"
#include "platform/files.h"

namespace platform::folders {

namespace {

// The parts of a relative path; false for a ".." part.
bool partsOf(const std::string& relative, std::vector<std::string>& parts) {
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return false;
    parts.push_back(std::move(part));
  }
  return true;
}

// Walks down from the root through the parts, making the missing ones. The
// last folder's descriptor, or none.
Descriptor openFoldersBelow(const std::string& root, const std::vector<std::string>& parts, size_t count,
                            unsigned mode) {
  Descriptor current = files::openFolder(root);
  for (size_t i = 0; i < count && current.valid(); ++i) current = files::openSubfolder(current, parts[i], mode);
  return current;
}

}  // namespace

bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode) {
  return openFolderBelow(root, relative, mode).valid();
}

Descriptor openFolderBelow(const std::string& root, const std::string& relative, unsigned mode) {
  std::vector<std::string> parts;
  if (!partsOf(relative, parts)) return {};
  return openFoldersBelow(root, parts, parts.size(), mode);
}

FileBelow::FileBelow(const std::string& root, const std::string& relative, unsigned mode) {
  std::vector<std::string> parts;
  if (!partsOf(relative, parts) || parts.empty() || relative.back() == '/') return;
  name_ = parts.back();
  folder_ = openFoldersBelow(root, parts, parts.size() - 1, 0777);
  if (!folder_.valid()) return;
  // Straight under its name when nothing stands there, else under a
  // temporary name that commit() renames over what stands there.
  bool existed = false;
  temporary_ = name_;
  file_ = files::createFileIn(folder_, name_, mode, existed);
  if (!file_.valid() && existed) file_ = files::createTemporaryFileIn(folder_, ".part-", mode, temporary_);
}

FileBelow::~FileBelow() {
  if (!file_.valid()) return;
  file_.reset();
  files::removeIn(folder_, temporary_);
}

bool FileBelow::commit() {
  if (!file_.valid()) return false;
  const bool closed = file_.close();
  if (closed && (temporary_ == name_ || files::renameIn(folder_, temporary_, name_))) return true;
  files::removeIn(folder_, temporary_);
  return false;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

namespace {

// Folders nested deeper than this are not removed.
constexpr int kMaxRemoveDepth = 64;

bool isTemplateName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// The names in a folder held open, "." and ".." left out.
bool namesIn(int folder, std::vector<std::string>& names) {
  const int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return false;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return false;
  }
  while (const dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return true;
}

// Empties a folder held open: files and links are unlinked (a link is never
// followed), folders emptied and removed in turn.
bool removeContents(int folder, int depth) {
  std::vector<std::string> names;
  if (depth > kMaxRemoveDepth || !namesIn(folder, names)) return false;
  bool all = true;
  for (const std::string& name : names) {
    struct stat st {};
    if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Descriptor sub(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // A folder made read-only could not be emptied.
      if (sub.valid() && st.st_uid == geteuid()) fchmod(fdOf(sub), 0700);
      all = sub.valid() && removeContents(fdOf(sub), depth + 1) && all;
      all = unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 && all;
    } else {
      all = unlinkat(folder, name.c_str(), 0) == 0 && all;
    }
  }
  return all;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// True when the name in `parent` still stands for the folder held by `fd`.
bool stillNamed(int parent, const std::string& name, int fd) {
  struct stat named {
  }, held{};
  return fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && fstat(fd, &held) == 0 &&
         sameFile(named, held) && held.st_nlink > 0;
}

}  // namespace

int removeStaleWorkFolders(const std::string& parent, const std::string& prefix) {
  const Descriptor parentFolder(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int folder = fdOf(parentFolder);
  std::vector<std::string> names;
  if (!parentFolder.valid() || !namesIn(folder, names)) return 0;
  int removed = 0;
  for (const std::string& name : names) {
    if (!isTemplateName(name, prefix)) continue;
    struct stat seen {};
    if (fstatat(folder, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISDIR(seen.st_mode) || seen.st_uid != geteuid()) continue;
    const Descriptor staleFolder(openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int stale = fdOf(staleFolder);
    struct stat held {};
    if (!staleFolder.valid() || fstat(stale, &held) != 0 || !sameFile(seen, held) || held.st_uid != geteuid()) continue;
    // Work that is still going on holds its folder.
    if (flock(stale, LOCK_EX | LOCK_NB) != 0) continue;
    if (!stillNamed(folder, name, stale)) continue;
    fchmod(stale, 0700);
    if (removeContents(stale, 0) && unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0) ++removed;
  }
  return removed;
}

WorkFolder::WorkFolder(const std::string& parent, const std::string& prefix) {
  removeStaleWorkFolders(parent, prefix);
  // Another start removing leftovers at the same moment may take a folder
  // before it is held: then it is gone, or held by that remover, and
  // another one is made.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::string made = makePrivateFolder(parent, prefix);
    if (made.empty()) return;
    Descriptor held(open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!held.valid() || flock(fdOf(held), LOCK_EX | LOCK_NB) != 0) continue;
    const Descriptor parentFolder(open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string name = made.substr(made.rfind('/') + 1);
    if (!parentFolder.valid() || !stillNamed(fdOf(parentFolder), name, fdOf(held))) continue;
    folder_ = std::move(held);
    path_ = made;
    return;
  }
}

WorkFolder::~WorkFolder() {
  if (!folder_.valid()) return;
  // Emptied and removed while still held, so no remover takes it meanwhile.
  removeContents(fdOf(folder_), 0);
  const size_t slash = path_.rfind('/');
  const Descriptor parent(open(path_.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const std::string name = path_.substr(slash + 1);
  if (parent.valid() && stillNamed(fdOf(parent), name, fdOf(folder_))) {
    unlinkat(fdOf(parent), name.c_str(), AT_REMOVEDIR);
  }
}

std::string makePrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

}  // namespace platform::folders
