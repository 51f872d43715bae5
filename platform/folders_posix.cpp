#include "platform/folders.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::folders {

namespace {

std::atomic<unsigned> temporaryCounter{0};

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
  int current = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; i < count && current >= 0; ++i) {
    if (mkdirat(current, parts[i].c_str(), mode) != 0 && errno != EEXIST) {
      close(current);
      return -1;
    }
    // With O_PATH and O_NOFOLLOW a link opens as itself, which O_DIRECTORY
    // then refuses.
    const int next = openat(current, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(current);
    current = next;
  }
  return current;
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
  for (int attempt = 0; attempt < 100 && file_ < 0; ++attempt) {
    temporary_ = ".part-" + std::to_string(getpid()) + "-" + std::to_string(temporaryCounter++);
    file_ = openat(folder_, temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (file_ < 0 && errno != EEXIST) break;
  }
}

FileBelow::~FileBelow() {
  if (file_ >= 0) {
    close(file_);
    unlinkat(folder_, temporary_.c_str(), 0);
  }
  if (folder_ >= 0) close(folder_);
}

bool FileBelow::commit() {
  if (file_ < 0) return false;
  const bool closed = close(file_) == 0;
  file_ = -1;
  if (closed && renameat(folder_, temporary_.c_str(), folder_, name_.c_str()) == 0) return true;
  unlinkat(folder_, temporary_.c_str(), 0);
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
