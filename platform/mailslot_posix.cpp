#include "platform/mailslot.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "platform/paths.h"

namespace platform::mailslot {
namespace {

constexpr const char* kSocketSuffix = ".sock";
constexpr const char* kLockSuffix = ".lock";
// Sender buffer: the kernel refuses a packet larger than the buffer, and a
// connection holds about that much (the kernel doubles it, within its own
// limit) of what its reader has not read yet.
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

// The owner lock's file beside a socket file.
std::string lockFileOf(const std::string& socketFile) {
  return socketFile.substr(0, socketFile.size() - std::strlen(kSocketSuffix)) + kLockSuffix;
}

int64_t monotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes the owner lock of a name: a lock of the open file description on the
// whole lock file, which the kernel drops with the description's last
// descriptor, however the owner ends. Unlike flock, whether another
// description holds it can be asked without taking it.
bool takeOwnerLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// True when a reader holds the owner lock of a socket file.
bool ownerLockHeld(const Folder& folder, const std::string& socketFile) {
  const int fd = openat(folder.fd(), lockFileOf(socketFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  const bool held = fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  ::close(fd);
  return held;
}

void setSendTimeout(int fd, int& timeoutMs, int wanted) {
  if (wanted <= 0 || timeoutMs == wanted) return;
  timeval limit{wanted / 1000, static_cast<suseconds_t>((wanted % 1000) * 1000)};
  if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) == 0) timeoutMs = wanted;
}

// A sending socket connected to a mailslot, its credentials going with every
// message; -1 when nobody reads the name (ENOENT, ECONNREFUSED) or its
// reader takes no more connections now (EAGAIN). With waitMs a reader that
// takes no more is waited for, up to that long; the send time-out is left
// at waitMs (timeoutMs says so).
int connectTo(const Folder& folder, const std::string& socketFile, int waitMs, int& timeoutMs) {
  sockaddr_un address;
  if (!folder.address(socketFile, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (waitMs > 0 ? 0 : SOCK_NONBLOCK), 0);
  if (fd < 0) return -1;
  const int on = 1;
  const int buffer = kSendBuffer;
  setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  timeoutMs = 0;
  setSendTimeout(fd, timeoutMs, waitMs);
  const int64_t deadline = monotonicMs() + (waitMs > 0 ? waitMs : 0);
  int rc;
  while ((rc = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address)) != 0 && errno == EINTR &&
         monotonicMs() < deadline) {
  }
  if (rc != 0) {
    const int saved = errno == EINTR || errno == EINPROGRESS ? EAGAIN : errno;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // Sends say themselves whether they wait.
  if (waitMs <= 0) fcntl(fd, F_SETFL, 0);
  return fd;
}

// One message on a connected socket. With waitMs the send blocks in the
// kernel, for at most that long, until the socket has room (its reader takes
// what waits), as a bare blocking send would; without it a full socket fails
// at once.
bool sendWaiting(int fd, int& timeoutMs, const void* data, size_t size, int waitMs) {
  const int wanted = waitMs > 0 ? waitMs : 0;
  setSendTimeout(fd, timeoutMs, wanted);
  if (wanted > 0 && timeoutMs != wanted) return false;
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
  const std::string file = socketFileOf(name);
  if (file.empty() || !folder.open(userId)) return false;
  int timeoutMs = 0;
  const int fd = connectTo(folder, file, 0, timeoutMs);
  if (fd < 0) return false;
  const bool sent = sendWaiting(fd, timeoutMs, data, size, 0);
  const int saved = errno;
  // What was sent stays for the reader after the close.
  ::close(fd);
  errno = saved;
  return sent;
}

bool isNameFree(const std::string& userId, const std::string& name) {
  Folder folder;
  const std::string file = socketFileOf(name);
  if (file.empty() || !folder.open(userId)) return true;
  return !ownerLockHeld(folder, file);
}

class Writer::Impl {
 public:
  explicit Impl(std::string userId);
  ~Impl();
  bool write(const std::string& name, const void* data, size_t size, int waitMs);

 private:
  struct Link {
    std::string name;  // the name last written to through it
    std::string file;  // the socket's file name in the folder
    int socket;
    int timeoutMs;  // the send time-out set on the socket; 0: none yet
  };
  // The socket connected to the name's mailslot, made when missing (waiting
  // up to waitMs for a reader that takes no more connections now) and moved
  // to the front; -1 when nobody reads it (errno EAGAIN: it is busy).
  int linkTo(const std::string& name, int waitMs);
  void dropFrontLink();
  void dropAllLinks();

  std::string userId_;
  std::unique_ptr<Folder> folder_;
  std::vector<Link> links_;  // most recently used first
};

Writer::Impl::Impl(std::string userId) : userId_(std::move(userId)), folder_(new Folder) { folder_->open(userId_); }

Writer::Impl::~Impl() { dropAllLinks(); }

int Writer::Impl::linkTo(const std::string& name, int waitMs) {
  // A name written to before needs no file name made for it.
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].name != name) continue;
    if (i > 0) std::swap(links_[0], links_[i]);
    return links_[0].socket;
  }
  const std::string file = socketFileOf(name);
  if (file.empty() || !folder_->isOpen()) {
    errno = ENOENT;
    return -1;
  }
  for (size_t i = 0; i < links_.size(); ++i) {
    if (links_[i].file != file) continue;
    if (i > 0) std::swap(links_[0], links_[i]);
    links_[0].name = name;
    return links_[0].socket;
  }
  int timeoutMs = 0;
  const int fd = connectTo(*folder_, file, waitMs, timeoutMs);
  if (fd < 0) return -1;
  if (links_.size() >= kWriterLinks) {
    ::close(links_.back().socket);
    links_.pop_back();
  }
  links_.insert(links_.begin(), Link{name, file, fd, timeoutMs});
  return fd;
}

void Writer::Impl::dropFrontLink() {
  if (links_.empty()) return;
  ::close(links_.front().socket);
  links_.erase(links_.begin());
}

void Writer::Impl::dropAllLinks() {
  for (const Link& link : links_) ::close(link.socket);
  links_.clear();
}

bool Writer::Impl::write(const std::string& name, const void* data, size_t size, int waitMs) {
  if (size > kMaxMessageSize) {
    errno = EMSGSIZE;
    return false;
  }
  const int64_t deadline = monotonicMs() + (waitMs > 0 ? waitMs : 0);
  const auto waitLeft = [&] {
    if (waitMs <= 0) return 0;
    const int64_t left = deadline - monotonicMs();
    return left > 0 ? static_cast<int>(left) : 1;
  };
  for (int attempt = 0;; ++attempt) {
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
    const int fd = linkTo(name, waitLeft());
    if (fd < 0) {
      // A reader that takes no more connections for now is busy, not gone;
      // one that cannot be reached after the folder was looked at again is
      // gone.
      if (errno == EAGAIN || attempt > 0) return false;
      continue;
    }
    if (sendWaiting(fd, links_.front().timeoutMs, data, size, waitLeft())) return true;
    // A full socket is the reader's back-pressure, not a lost reader.
    if (errno == EAGAIN || errno == EMSGSIZE) return false;
    // The reader went, or let this connection go: a new one is made. Under
    // many writers the reader may let the new one go too before anything
    // was sent on it, so a write that may wait tries again while its wait
    // lasts; one that may not tries a second connection only.
    const int saved = errno;
    dropFrontLink();
    errno = saved;
    if (attempt > 0 && (waitMs <= 0 || monotonicMs() >= deadline)) return false;
  }
}

class Reader::Impl {
 public:
  Impl();
  ~Impl();
  bool open(const std::string& userId, const std::string& name);
  void close();
  bool isOpen() const { return listen_ >= 0; }
  bool hasMessage() const;
  bool waitForMessage(int timeoutMs) const;
  bool receive(std::string& out, int waitMs);
  size_t droppedForeign() const { return droppedForeign_; }
  const std::string& path() const { return socketPath_; }
  DescriptorRef descriptor() const { return DescriptorRef(epoll_); }

 private:
  // One writer's connection, in the order the reader takes turns.
  struct Connection {
    int fd;
    bool ready;     // something may wait on it
    bool draining;  // its writer let go, or it was let go: read to its end
    uint64_t lastRead;
  };
  enum class Read { Taken, Dropped, Empty, Ended };

  // At most this many connections are kept; beyond, the least recently read
  // one is let go (its writer connects again and loses nothing).
  static constexpr size_t kMaxConnections = 256;
  // Messages taken between two looks for new connections under load.
  static constexpr uint64_t kReadsPerRefresh = 64;

  bool takeFromReady(std::string& out);
  Read readOne(int fd, std::string& out);
  void refresh(int timeoutMs);
  void acceptWaiting();
  bool letOneGo();
  void dropConnection(size_t index);
  void resumeListener();

  int listen_ = -1;
  int epoll_ = -1;  // the listening socket and every connection
  int lock_ = -1;
  unsigned ownUid_ = 0;  // connections and messages from other users are dropped
  std::vector<Connection> connections_;
  size_t cursor_ = 0;  // the connection whose turn is next
  uint64_t reads_ = 0;
  uint64_t sinceRefresh_ = 0;
  bool listenerPaused_ = false;  // out of descriptors: new connections wait
  std::vector<epoll_event> events_;
  std::unique_ptr<Folder> folder_;  // open while the reader is
  std::string socketFile_;
  std::string socketPath_;
  std::string buffer_;  // one message's room, kept between receives
  size_t droppedForeign_ = 0;
};

Reader::Impl::Impl() : folder_(new Folder) {}

Reader::Impl::~Impl() { close(); }

bool Reader::Impl::open(const std::string& userId, const std::string& name) {
  close();
  failureText.clear();
  const std::string file = socketFileOf(name);
  if (file.empty()) {
    errno = EINVAL;
    return false;
  }
  if (!folder_->open(userId)) return false;
  const std::string lockFile = lockFileOf(file);
  const std::string where = folder_->path() + "/" + file;
  const auto fail = [&](const std::string& what) {
    noteFailure(what + ": " + errorText(errno));
    const int saved = errno;
    close();
    errno = saved;
    return false;
  };
  lock_ = openat(folder_->fd(), lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (lock_ < 0) return fail("cannot make the lock file " + folder_->path() + "/" + lockFile);
  if (!takeOwnerLock(lock_)) {
    if (errno != EAGAIN && errno != EACCES) return fail("cannot lock " + folder_->path() + "/" + lockFile);
    close();
    errno = EADDRINUSE;  // another reader owns the name
    return false;
  }
  // We own the name: whatever socket file is there belongs to a dead reader.
  unlinkat(folder_->fd(), file.c_str(), 0);
  sockaddr_un address;
  listen_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_ < 0) return fail("cannot make the socket " + where);
  socketFile_ = file;
  const int on = 1;
  if (!folder_->address(file, address) || setsockopt(listen_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
      bind(listen_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    socketFile_.clear();
    return fail("cannot make the socket " + where);
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  if (listen(listen_, SOMAXCONN) != 0 || epoll_ < 0 || epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &event) != 0) {
    return fail("cannot listen on the socket " + where);
  }
  socketPath_ = where;
  ownUid_ = geteuid();
  return true;
}

void Reader::Impl::close() {
  for (const Connection& c : connections_) ::close(c.fd);
  connections_.clear();
  cursor_ = 0;
  if (epoll_ >= 0) ::close(epoll_);
  epoll_ = -1;
  listenerPaused_ = false;
  if (listen_ >= 0) {
    // Through the folder it was made in, which may since have been replaced.
    if (!socketFile_.empty()) unlinkat(folder_->fd(), socketFile_.c_str(), 0);
    ::close(listen_);
    listen_ = -1;
  }
  if (lock_ >= 0) {
    ::close(lock_);
    lock_ = -1;
  }
  folder_->reset();
  socketFile_.clear();
  socketPath_.clear();
}

bool Reader::Impl::hasMessage() const { return waitForMessage(0); }

bool Reader::Impl::waitForMessage(int timeoutMs) const {
  if (epoll_ < 0) return false;
  pollfd entry{epoll_, POLLIN, 0};
  int result;
  do {
    result = poll(&entry, 1, timeoutMs);
  } while (result < 0 && errno == EINTR);
  return result > 0 && (entry.revents & POLLIN) != 0;
}

void Reader::Impl::dropConnection(size_t index) {
  ::close(connections_[index].fd);
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  if (cursor_ > index) --cursor_;
  if (cursor_ >= connections_.size()) cursor_ = 0;
  if (listenerPaused_) resumeListener();
}

void Reader::Impl::resumeListener() {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listen_;
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, listen_, &event) == 0 || errno == EEXIST) listenerPaused_ = false;
}

// Lets the least recently read connection go: its writer's next send fails
// and makes a new connection, while what it sent before is still read, all
// of it, before anything on a connection made after it.
bool Reader::Impl::letOneGo() {
  size_t oldest = connections_.size();
  for (size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].draining) continue;
    if (oldest == connections_.size() || connections_[i].lastRead < connections_[oldest].lastRead) oldest = i;
  }
  if (oldest == connections_.size()) return false;
  shutdown(connections_[oldest].fd, SHUT_RD);
  connections_[oldest].draining = true;
  connections_[oldest].ready = true;
  return true;
}

void Reader::Impl::acceptWaiting() {
  size_t live = 0;
  for (const Connection& c : connections_) live += c.draining ? 0 : 1;
  for (size_t taken = 0; taken < kMaxConnections; ++taken) {
    if (live >= kMaxConnections && !letOneGo()) break;
    const int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: one connection goes; with none to let go, the
        // waiting ones are left until one ends.
        if (!letOneGo() && epoll_ctl(epoll_, EPOLL_CTL_DEL, listen_, nullptr) == 0) listenerPaused_ = true;
      }
      break;
    }
    // Only our own user's processes may write to us.
    ucred peer{};
    socklen_t length = sizeof peer;
    const int on = 1;
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP;
    event.data.fd = fd;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ownUid_ ||
        setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      ::close(fd);
      continue;
    }
    // Last in the round from here: every connection made before it is read
    // first.
    const Connection added{fd, true, false, ++reads_};
    connections_.insert(connections_.begin() + static_cast<std::ptrdiff_t>(cursor_), added);
    ++cursor_;
    ++live;
  }
}

// Asks the kernel which connections have something, waiting up to
// timeoutMs, and takes the connections that wait to be accepted.
void Reader::Impl::refresh(int timeoutMs) {
  sinceRefresh_ = 0;
  events_.resize(connections_.size() + 1);
  int count;
  do {
    count = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), timeoutMs);
  } while (count < 0 && errno == EINTR && timeoutMs == 0);
  bool waiting = false;
  const auto mark = [this](const epoll_event& event) {
    for (Connection& c : connections_) {
      if (c.fd != event.data.fd) continue;
      c.ready = true;
      // A writer that has let go is read to its end at once, before any
      // connection it makes later.
      if ((event.events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) c.draining = true;
      return;
    }
  };
  for (int i = 0; i < count; ++i) {
    if (events_[static_cast<size_t>(i)].data.fd == listen_) waiting = true;
    else mark(events_[static_cast<size_t>(i)]);
  }
  if (!waiting) return;
  acceptWaiting();
  // What the connections had before the ones just taken were made is known
  // now, so that nothing sent before them is read after them.
  events_.resize(connections_.size() + 1);
  do {
    count = epoll_wait(epoll_, events_.data(), static_cast<int>(events_.size()), 0);
  } while (count < 0 && errno == EINTR);
  for (int i = 0; i < count; ++i) {
    if (events_[static_cast<size_t>(i)].data.fd != listen_) mark(events_[static_cast<size_t>(i)]);
  }
}

Reader::Impl::Read Reader::Impl::readOne(int fd, std::string& out) {
  // Room for the largest message and one byte more, so that a larger one
  // shows as truncated.
  if (buffer_.size() != kMaxMessageSize + 1) buffer_.resize(kMaxMessageSize + 1);
  iovec part{buffer_.data(), buffer_.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * 8)];
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  header.msg_control = control;
  header.msg_controllen = sizeof control;
  ssize_t got;
  do {
    got = recvmsg(fd, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Read::Empty : Read::Ended;
  const ucred* sender = nullptr;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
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
  // The end of the connection carries no credentials; every message does,
  // an empty one too.
  if (got == 0 && sender == nullptr && (header.msg_flags & MSG_CTRUNC) == 0) return Read::Ended;
  if (sender == nullptr || sender->pid == 0 || sender->uid != ownUid_) {
    ++droppedForeign_;
    return Read::Dropped;
  }
  // Not whole, or too large: dropped.
  if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || static_cast<size_t>(got) > kMaxMessageSize) {
    return Read::Dropped;
  }
  out.assign(buffer_.data(), static_cast<size_t>(got));
  return Read::Taken;
}

// The next message from the connections known to have something, one per
// connection in turn; false when none has.
bool Reader::Impl::takeFromReady(std::string& out) {
  size_t idle = 0;
  while (!connections_.empty() && idle < connections_.size()) {
    if (cursor_ >= connections_.size()) {
      cursor_ = 0;
      // Each round looks for new connections now and then.
      if (sinceRefresh_ >= kReadsPerRefresh) return false;
    }
    Connection& c = connections_[cursor_];
    if (!c.ready) {
      ++cursor_;
      ++idle;
      continue;
    }
    switch (readOne(c.fd, out)) {
      case Read::Taken:
        c.lastRead = ++reads_;
        ++sinceRefresh_;
        // A connection its writer has let go is read to its end first.
        if (!c.draining) ++cursor_;
        return true;
      case Read::Dropped: break;
      case Read::Empty:
        c.ready = false;
        if (c.draining) {
          dropConnection(cursor_);
          break;
        }
        ++cursor_;
        ++idle;
        break;
      case Read::Ended: dropConnection(cursor_); break;
    }
  }
  return false;
}

bool Reader::Impl::receive(std::string& out, int waitMs) {
  if (listen_ < 0) return false;
  if (listenerPaused_) resumeListener();
  const int wait = waitMs > 0 ? waitMs : 0;
  const int64_t start = wait > 0 ? monotonicMs() : 0;
  const auto waitLeft = [&] {
    if (wait == 0) return 0;
    const int64_t left = static_cast<int64_t>(wait) - (monotonicMs() - start);
    return left > 0 ? static_cast<int>(left) : 0;
  };
  // A waiting receive asks the kernel first: what it answers at once or
  // after the wait saves reading connections that turn out empty.
  bool asked = wait > 0;
  if (asked) refresh(wait);
  while (true) {
    if (takeFromReady(out)) return true;
    if (std::any_of(connections_.begin(), connections_.end(), [](const Connection& c) { return c.ready; })) {
      refresh(0);  // a new round
      continue;
    }
    const int left = asked ? waitLeft() : wait;
    if (asked && left == 0) return false;
    refresh(left);
    asked = true;
  }
}

Writer::Writer(std::string userId) : impl_(std::make_unique<Impl>(std::move(userId))) {}
Writer::~Writer() = default;
bool Writer::write(const std::string& name, const void* data, size_t size, int waitMs) {
  return impl_->write(name, data, size, waitMs);
}

Reader::Reader() : impl_(std::make_unique<Impl>()) {}
Reader::~Reader() = default;
bool Reader::open(const std::string& userId, const std::string& name) { return impl_->open(userId, name); }
void Reader::close() { impl_->close(); }
bool Reader::isOpen() const { return impl_->isOpen(); }
bool Reader::hasMessage() const { return impl_->hasMessage(); }
bool Reader::waitForMessage(int timeoutMs) const { return impl_->waitForMessage(timeoutMs); }
bool Reader::receive(std::string& out) { return impl_->receive(out, 0); }
bool Reader::receive(std::string& out, int waitMs) { return impl_->receive(out, waitMs); }
size_t Reader::droppedForeign() const { return impl_->droppedForeign(); }
const std::string& Reader::path() const { return impl_->path(); }
DescriptorRef Reader::descriptor() const { return impl_->descriptor(); }

}  // namespace platform::mailslot
