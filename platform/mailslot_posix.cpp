#include "platform/mailslot.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/paths.h"

namespace platform::mailslot {
namespace {

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kLockSuffix = ".lock";
// Sender buffer: the kernel refuses a datagram larger than the buffer.
constexpr int kSendBuffer = static_cast<int>(kMaxMessageSize) + 64 * 1024;
constexpr int kHashHexDigits = 32;
// Readers a Writer keeps a connected socket for.
constexpr size_t kWriterLinks = 8;
// A socket is reached through its folder's descriptor when the folder's path
// is too long for a socket address: "/proc/self/fd/<descriptor>/<file>". The
// room left for a file name there, whatever the descriptor's number, bounds
// every mailslot's name, so that the name does not depend on the folder.
constexpr const char* kDescriptorFolder = "/proc/self/fd/";
constexpr size_t kLongestDescriptor = 10;  // digits of the largest int
constexpr size_t kNameRoom = sizeof(sockaddr_un{}.sun_path) - 1 - std::char_traits<char>::length(kDescriptorFolder) -
                             kLongestDescriptor - 1 - std::char_traits<char>::length(kSocketSuffix);

// The folder of the mailslots of a process without a user id. No escaped id
// is this: an escape is "%" and two hexadecimal digits, a hash "%h".
constexpr const char* kNoIdFolder = "%noid";

bool isPlainByte(unsigned char c, bool first) {
  if (std::isalnum(c) != 0 && c < 0x80) return true;
  if (c == '.') return !first;  // no ".", "..", or hidden files
  return std::strchr("_-#+=,@~", c) != nullptr && c != '\0';
}

// Why the last Reader::open of this thread failed; "" when it did not, or
// only found its name owned.
thread_local std::string failureText;

// Remembers why a mailslot could not be made; errno is kept.
void noteFailure(const std::string& text) {
  const int saved = errno;
  failureText = text;
  errno = saved;
}

std::string errorText(int error) { return std::strerror(error); }

}  // namespace

// One user's mailslot folder, open: its descriptor pins the folder that was
// checked, and reaches sockets whose full path is too long for an address.
class Folder {
 public:
  Folder() = default;
  ~Folder() { reset(); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  Folder(Folder&& other) noexcept { *this = std::move(other); }
  Folder& operator=(Folder&& other) noexcept {
    if (this != &other) {
      reset();
      std::swap(fd_, other.fd_);
      std::swap(path_, other.path_);
      std::swap(device_, other.device_);
      std::swap(inode_, other.inode_);
    }
    return *this;
  }

  // Opens the folder of a user id (made private when missing); false, with
  // the reason noted, when it cannot be used.
  bool open(const std::string& userId) {
    reset();
    const paths::RuntimeFolderCheck check = paths::checkUserRuntimeFolder();
    if (!check.usable()) {
      noteFailure(check.failure);
      return false;
    }
    const std::string& runtime = check.path;
    // Without an id the mailslots lie in a folder of their own, apart from
    // the locks in the runtime folder that may bear the same names.
    const std::string user = userId.empty() ? std::string(kNoIdFolder) : fileNameFor(userId, 255);
    if (user.empty()) {
      errno = EINVAL;
      noteFailure("the user id cannot name a folder");
      return false;
    }
    std::string path = runtime + "/" + user;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
      noteFailure("cannot make the folder " + path + ": " + errorText(errno));
      return false;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      noteFailure("cannot open the folder " + path + ": " + errorText(errno));
      return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
      ::close(fd);
      errno = EACCES;
      noteFailure("the folder " + path + " is not this user's own, closed to others (mode 0700)");
      return false;
    }
    fd_ = fd;
    path_ = std::move(path);
    device_ = st.st_dev;
    inode_ = st.st_ino;
    return true;
  }

  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    path_.clear();
  }

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool sameAs(const Folder& other) const {
    return isOpen() && other.isOpen() && device_ == other.device_ && inode_ == other.inode_;
  }

  // The address of a file in the folder: its path when that fits, else the
  // path through the folder's descriptor.
  bool address(const std::string& file, sockaddr_un& out) const {
    std::memset(&out, 0, sizeof out);
    out.sun_family = AF_UNIX;
    if (fd_ < 0 || file.empty()) return false;
    std::string path = path_ + "/" + file;
    if (path.size() >= sizeof out.sun_path) path = kDescriptorFolder + std::to_string(fd_) + "/" + file;
    if (path.size() >= sizeof out.sun_path) return false;
    std::memcpy(out.sun_path, path.c_str(), path.size());
    return true;
  }

 private:
  int fd_ = -1;
  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
};

namespace {

std::string socketFileOf(const std::string& name) {
  const std::string file = fileNameFor(name, kNameRoom);
  return file.empty() ? std::string() : file + kSocketSuffix;
}

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One datagram on a connected socket. With waitMs the send blocks in the
// kernel, for at most that long, until the reader's queue has room, as a
// bare blocking send would; without it a full queue fails at once.
bool sendWaiting(int fd, int& timeoutMs, const void* data, size_t size, int waitMs) {
  const int wanted = waitMs > 0 ? waitMs : 0;
  if (wanted > 0 && timeoutMs != wanted) {
    timeval limit{wanted / 1000, static_cast<suseconds_t>((wanted % 1000) * 1000)};
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) return false;
    timeoutMs = wanted;
  }
  const int flags = MSG_NOSIGNAL | (wanted > 0 ? 0 : MSG_DONTWAIT);
  const int64_t deadline = monotonicMs() + wanted;
  while (true) {
    const ssize_t sent = send(fd, size == 0 ? "" : data, size, flags);
    if (sent >= 0) {
      if (static_cast<size_t>(sent) == size) return true;
      errno = EMSGSIZE;
      return false;
    }
    // A signal cuts the wait short; the rest of it is waited again.
    if (errno != EINTR || monotonicMs() >= deadline) {
      if (errno == EWOULDBLOCK || errno == EINTR) errno = EAGAIN;
      return false;
    }
  }
}

}  // namespace

std::string fileNameFor(const std::string& name, size_t room) {
  if (name.empty()) return {};
  std::string escaped;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(name[i])));
    if (isPlainByte(c, i == 0)) {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      escaped += hex;
    }
  }
  if (escaped.size() <= room) return escaped;
  // Too long for a socket path: a hash of the lower-cased name stands in.
  // "%h" never starts an escaped name, so the two forms cannot meet.
  if (room < 2 + kHashHexDigits) return {};
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(lower.data()), lower.size(), digest);
  std::string hashed = "%h";
  for (int i = 0; i < kHashHexDigits / 2; ++i) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    hashed += hex;
  }
  return hashed;
}

std::string userFolder(const std::string& userId) {
  Folder folder;
  return folder.open(userId) ? folder.path() : std::string();
}

std::string socketPath(const std::string& userId, const std::string& name) {
  const std::string file = socketFileOf(name);
  if (file.empty()) return {};
  const std::string folder = userFolder(userId);
  return folder.empty() ? std::string() : folder + "/" + file;
}

std::string lastFailure() { return failureText; }

bool write(const std::string& userId, const std::string& name, const void* data, size_t size) {
  if (size > kMaxMessageSize) {
    errno = EMSGSIZE;
    return false;
  }
  Folder folder;
  sockaddr_un address;
  if (!folder.open(userId) || !folder.address(socketFileOf(name), address)) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int buffer = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  ssize_t sent;
  do {
    sent = sendto(fd, size == 0 ? "" : data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                  reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (sent < 0 && errno == EINTR);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return sent >= 0 && static_cast<size_t>(sent) == size;
}

bool isNameFree(const std::string& userId, const std::string& name) {
  Folder folder;
  sockaddr_un address;
  if (!folder.open(userId) || !folder.address(socketFileOf(name), address)) return true;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // A live reader accepts the association; a stale socket file refuses it.
  const int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int saved = errno;
  ::close(fd);
  if (result == 0) return false;
  return saved == ENOENT || saved == ECONNREFUSED;
}

Writer::Writer(std::string userId) : userId_(std::move(userId)), folder_(new Folder) { folder_->open(userId_); }

Writer::~Writer() { dropAllLinks(); }

int Writer::linkTo(const std::string& name) {
  // A name written to before needs no file name made for it.
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].name != name) continue;
    if (i > 0) std::swap(links_[0], links_[i]);
    return links_[0].socket;
  }
  const std::string file = socketFileOf(name);
  if (file.empty() || !folder_->isOpen()) return -1;
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].file != file) continue;
    if (i > 0) std::swap(links_[0], links_[i]);
    links_[0].name = name;
    return links_[0].socket;
  }
  sockaddr_un address;
  if (!folder_->address(file, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int buffer = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  if (links_.size() >= kWriterLinks) {
    ::close(links_.back().socket);
    links_.pop_back();
  }
  links_.insert(links_.begin(), Link{name, file, fd, 0});
  return fd;
}

void Writer::dropFrontLink() {
  if (links_.empty()) return;
  ::close(links_.front().socket);
  links_.erase(links_.begin());
}

void Writer::dropAllLinks() {
  for (const Link& link : links_) ::close(link.socket);
  links_.clear();
}

bool Writer::write(const std::string& name, const void* data, size_t size, int waitMs) {
  if (size > kMaxMessageSize) {
    errno = EMSGSIZE;
    return false;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) {
      // After a failed write the folder is looked at again: it may have been
      // made anew, and a reader that came back owns a new socket.
      const int saved = errno;
      auto folder = std::make_unique<Folder>();
      folder->open(userId_);
      if (!folder->sameAs(*folder_)) dropAllLinks();  // their sockets lie elsewhere
      folder_ = std::move(folder);
      errno = saved;
    }
    const int fd = linkTo(name);
    if (fd < 0) continue;
    if (sendWaiting(fd, links_.front().timeoutMs, data, size, waitMs)) return true;
    // A full queue is the reader's back-pressure, not a lost reader.
    if (errno == EAGAIN || errno == EMSGSIZE) return false;
    const int saved = errno;
    dropFrontLink();
    errno = saved;
  }
  return false;
}

Reader::Reader() : folder_(new Folder) {}

Reader::~Reader() { close(); }

bool Reader::open(const std::string& userId, const std::string& name) {
  close();
  failureText.clear();
  const std::string file = socketFileOf(name);
  if (file.empty()) {
    errno = EINVAL;
    return false;
  }
  if (!folder_->open(userId)) return false;
  const std::string base = file.substr(0, file.size() - std::strlen(kSocketSuffix));
  const std::string where = folder_->path() + "/" + file;
  const int lockFd = openat(folder_->fd(), (base + kLockSuffix).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0) {
    noteFailure("cannot make the lock file " + folder_->path() + "/" + base + kLockSuffix + ": " + errorText(errno));
    folder_->reset();
    return false;
  }
  if (flock(lockFd, LOCK_EX | LOCK_NB) != 0) {
    ::close(lockFd);
    folder_->reset();
    errno = EADDRINUSE;  // another reader owns the name
    return false;
  }
  // We own the name: whatever socket file is there belongs to a dead reader.
  unlinkat(folder_->fd(), file.c_str(), 0);
  sockaddr_un address;
  // Blocking, so that a waiting receive sleeps in recvmsg itself; every other
  // receive passes MSG_DONTWAIT.
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  const int buffer = kSendBuffer;
  if (fd < 0 || !folder_->address(file, address) ||
      setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    noteFailure("cannot make the socket " + where + ": " + errorText(errno));
    const int saved = errno;
    if (fd >= 0) ::close(fd);
    ::close(lockFd);
    folder_->reset();
    errno = saved;
    return false;
  }
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  socket_ = fd;
  lock_ = lockFd;
  socketFile_ = file;
  socketPath_ = where;
  ownUid_ = geteuid();
  receiveTimeoutMs_ = 0;
  return true;
}

void Reader::close() {
  if (socket_ >= 0) {
    // Through the folder it was made in, which may since have been replaced.
    unlinkat(folder_->fd(), socketFile_.c_str(), 0);
    ::close(socket_);
    socket_ = -1;
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
  folder_->reset();
  socketFile_.clear();
  socketPath_.clear();
}

bool Reader::hasMessage() const { return waitForMessage(0); }

bool Reader::waitForMessage(int timeoutMs) const {
  if (socket_ < 0) return false;
  pollfd entry{socket_, POLLIN, 0};
  int result;
  do {
    result = poll(&entry, 1, timeoutMs);
  } while (result < 0 && errno == EINTR);
  return result > 0 && (entry.revents & POLLIN) != 0;
}

bool Reader::setReceiveTimeout(int ms) {
  if (ms == receiveTimeoutMs_) return true;
  timeval limit{ms / 1000, static_cast<suseconds_t>((ms % 1000) * 1000)};
  if (setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  receiveTimeoutMs_ = ms;
  return true;
}

bool Reader::receive(std::string& out) { return receive(out, 0); }

bool Reader::receive(std::string& out, int waitMs) {
  if (socket_ < 0) return false;
  // Room for the largest message and one byte more, so that a larger
  // datagram shows as truncated.
  if (buffer_.size() != kMaxMessageSize + 1) buffer_.resize(kMaxMessageSize + 1);
  // The wait left; 0 reads only what is there. The clock is read only when
  // a wait begins again after a signal or a dropped datagram.
  int wait = waitMs > 0 ? waitMs : 0;
  const int64_t start = wait > 0 ? monotonicMs() : 0;
  const auto waitLeft = [&] {
    if (wait == 0) return 0;
    const int64_t left = static_cast<int64_t>(waitMs) - (monotonicMs() - start);
    return left > 0 ? static_cast<int>(left) : 0;
  };
  while (true) {
    if (wait > 0 && !setReceiveTimeout(wait)) wait = 0;
    iovec part{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t got = recvmsg(socket_, &header, MSG_CMSG_CLOEXEC | (wait > 0 ? 0 : MSG_DONTWAIT));
    if (got < 0) {
      if (errno == EINTR) {
        wait = waitLeft();
        continue;
      }
      return false;  // nothing waits, or nothing came in time
    }
    const ucred* sender = nullptr;
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
          c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
        sender = reinterpret_cast<const ucred*>(CMSG_DATA(c));
      } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // Nobody may hand us descriptors through a mailslot.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int passed;
          std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
          ::close(passed);
        }
      }
    }
    if (sender == nullptr || sender->uid != ownUid_) {
      ++droppedForeign_;
      wait = waitLeft();
      continue;
    }
    // Not whole, or too large: dropped.
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || static_cast<size_t>(got) > kMaxMessageSize) {
      wait = waitLeft();
      continue;
    }
    out.assign(buffer_.data(), static_cast<size_t>(got));
    return true;
  }
}

}  // namespace platform::mailslot
