#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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
// last folder's descriptor, or -1.
int openFoldersBelow(const std::string& root, const std::vector<std::string>& parts, size_t count, unsigned mode) {
  files::Descriptor current(files::openFolder(root));
  for (size_t i = 0; i < count && current.valid(); ++i) {
    current = files::Descriptor(files::openSubfolder(current.get(), parts[i], mode));
  }
  return current.release();
}

}  // namespace

bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode) {
  std::vector<std::string> parts;
  if (!partsOf(relative, parts)) return false;
  const int folder = openFoldersBelow(root, parts, parts.size(), mode);
  if (folder < 0) return false;
  close(folder);
  return true;
}

FileBelow::FileBelow(const std::string& root, const std::string& relative, unsigned mode) {
  std::vector<std::string> parts;
  if (!partsOf(relative, parts) || parts.empty() || relative.back() == '/') return;
  name_ = parts.back();
  folder_ = openFoldersBelow(root, parts, parts.size() - 1, 0777);
  if (folder_ < 0) return;
  // Straight under its name when nothing stands there, else under a
  // temporary name that commit() renames over what stands there.
  bool existed = false;
  temporary_ = name_;
  file_ = files::createFileIn(folder_, name_, mode, existed);
  if (file_ < 0 && existed) file_ = files::createTemporaryFileIn(folder_, ".part-", mode, temporary_);
}

FileBelow::~FileBelow() {
  if (file_ >= 0) {
    close(file_);
    files::removeIn(folder_, temporary_);
  }
  if (folder_ >= 0) close(folder_);
}

bool FileBelow::commit() {
  if (file_ < 0) return false;
  const bool closed = files::Descriptor(file_).close();
  file_ = -1;
  if (closed && (temporary_ == name_ || files::renameIn(folder_, temporary_, name_))) return true;
  files::removeIn(folder_, temporary_);
  return false;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string makePrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

}  // namespace platform::folders
