/*
 * Makes a chain of folders below a root one part at a time through descriptors, tells whether a
 * path is itself a link, and makes a private temporary folder with mkdtemp.
 */
#include "platform/folders.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform::folders {

bool makeFoldersBelow(const std::string& root, const std::string& relative, unsigned mode) {
  int current = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (current < 0) return false;
  bool ok = true;
  size_t start = 0;
  // start passes the end after the last part and ends the loop; an empty relative gives one empty
  // part, skipped, and success.
  while (ok && start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    const std::string part = relative.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      ok = false;
      break;
    }
    // EEXIST is accepted; the openat below then refuses the part unless it is a real folder.
    if (mkdirat(current, part.c_str(), mode) != 0 && errno != EEXIST) {
      ok = false;
      break;
    }
    // O_NOFOLLOW with O_PATH opens a link itself; O_DIRECTORY then refuses it.
    const int next = openat(current, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ok = next >= 0;
    // The parent is closed once the child is open, so no more than two descriptors are open at a
    // time.
    close(current);
    current = next;
  }
  if (current >= 0) close(current);
  return ok;
}

bool isLink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string makePrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string pattern = parent + "/" + prefix + "XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  // mkdtemp replaces the six X characters in place and creates the folder with mode 0700.
  if (mkdtemp(buffer.data()) == nullptr) return {};
  return buffer.data();
}

}  // namespace platform::folders
