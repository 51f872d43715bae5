/*
 * Tests the client end of a named pipe on a Unix-like system, where a pipe name maps to a Unix
 * stream socket under the machine root's run/zerin folder. ListeningSocket plays the service by
 * binding a socket at that path, and each test drives it from a thread or child process while the
 * client opens, writes, reads, flushes and closes. Each failure is pinned to the errno it leaves:
 * ENOENT with no socket file, ECONNREFUSED with no listener, EPIPE on an early end, ETIMEDOUT on
 * silence, EBADF on a closed client and EACCES for a peer of another user.
 */
#include "platform/namedpipe.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/child_process.h"
#include "support/temp_world.h"

namespace {

// Spaces and mixed case in the name survive the mapping (lowercased), as the first mapping case
// shows.
const std::u16string kPipe = u"\\\\.\\pipe\\Test Service 1.0";

// A listening socket where the pipe name points, for the client to meet.
class ListeningSocket {
 public:
  // With listenNow false the socket is bound but not listening, so a connect meets a socket file
  // with no listener, or another process may call listen later; folders are made first because
  // bind does not create them.
  explicit ListeningSocket(const std::u16string& pipeName, bool listenNow = true) {
    path_ = platform::namedPipeSocketPath(pipeName);
    EXPECT_FALSE(path_.empty());
    EXPECT_TRUE(platform::paths::makeFolders(std::filesystem::path(path_).parent_path().string()));
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // No terminator is copied; the value-initialised sun_path supplies the trailing NUL as long as
    // the path is shorter than sun_path.
    path_.copy(address.sun_path, path_.size());
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << strerror(errno);
    if (listenNow) listenNow_();
  }
  ~ListeningSocket() {
    if (fd_ >= 0) close(fd_);
  }
  void listenNow_() { EXPECT_EQ(listen(fd_, 4), 0); }
  int acceptOne() { return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Setting fd_ to -1 keeps the destructor from closing the descriptor a second time.
  void closeListener() {
    close(fd_);
    fd_ = -1;
  }
  int fd() const { return fd_; }

 private:
  std::string path_;
  int fd_ = -1;
};

// The prefix matches in any case, ASCII letters are lowered, and '/', '\\', '%', control bytes and
// the whole of "." or ".." become %XX, so the name is one component that cannot point at the
// folder or its parent; U+00C9 keeps its UTF-8 bytes unlowered.
TEST(NamedPipeSocketPath, MapsPipeNamesToOneEscapedComponent) {
  testsupport::TempWorld world;
  const std::string folder = world.machineRoot() + "/run/zerin/";
  struct Case {
    std::u16string pipe;
    std::string file;
  } cases[] = {
      {u"\\\\.\\pipe\\Zerin Active File Monitor 7.0", "zerin active file monitor 7.0"},
      {u"\\\\.\\PIPE\\Zerin Active File Monitor 7.0", "zerin active file monitor 7.0"},
      {u"\\\\.\\pipe\\a/b\\c%d", "a%2Fb%5Cc%25d"},
      {u"\\\\.\\pipe\\..", "%2E%2E"},
      {u"\\\\.\\pipe\\.", "%2E"},
      {u"\\\\.\\pipe\\tab\there", "tab%09here"},
      {u"\\\\.\\pipe\\Caf\u00C9", "caf\xC3\x89"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::namedPipeSocketPath(c.pipe), folder + c.file) << c.file;
  }
}

// Each refusal returns an empty string; a 200-character name is too long for sun_path, giving
// ENAMETOOLONG rather than EINVAL.
TEST(NamedPipeSocketPath, RefusesWhatIsNoPipeName) {
  testsupport::TempWorld world;
  struct Case {
    std::u16string pipe;
    int error;
  } cases[] = {
      {u"\\\\.\\pipe\\", EINVAL},
      {u"C:\\pipe\\x", EINVAL},
      {u"pipe", EINVAL},
      {std::u16string(u"\\\\.\\pipe\\a") + char16_t(0xD800), EINVAL},
      {u"\\\\.\\pipe\\" + std::u16string(200, u'x'), ENAMETOOLONG},
  };
  for (const auto& c : cases) {
    // Cleared first so a leftover errno cannot make the check pass.
    errno = 0;
    EXPECT_EQ(platform::namedPipeSocketPath(c.pipe), "");
    EXPECT_EQ(errno, c.error);
  }
}

TEST(NamedPipeClient, OpenFailsAtOnceWithoutAService) {
  testsupport::TempWorld world;
  platform::NamedPipeClient pipe;
  EXPECT_FALSE(pipe.open(kPipe));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(pipe.isOpen());

  // A socket file left behind by a service that is gone.
  ListeningSocket stale(kPipe, false);
  // The socket file exists but nobody listens, which the client reports as ECONNREFUSED.
  EXPECT_FALSE(pipe.open(kPipe));
  EXPECT_EQ(errno, ECONNREFUSED);
}

// The server sends one byte every 2 ms, so read must keep gathering short reads until all ten
// bytes are in.
TEST(NamedPipeClient, ReadLoopsUntilTheCountArrives) {
  testsupport::TempWorld world;
  ListeningSocket service(kPipe);
  std::thread server([&] {
    const int fd = service.acceptOne();
    char request[4];
    ASSERT_EQ(recv(fd, request, 4, MSG_WAITALL), 4);
    for (char c : std::string("0123456789")) {
      send(fd, &c, 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    close(fd);
  });
  platform::NamedPipeClient pipe;
  ASSERT_TRUE(pipe.open(kPipe));
  ASSERT_TRUE(pipe.write("ping", 4));
  char reply[10];
  ASSERT_TRUE(pipe.read(reply, sizeof reply));
  EXPECT_EQ(std::string(reply, sizeof reply), "0123456789");
  EXPECT_TRUE(pipe.flush());
  server.join();
  EXPECT_TRUE(pipe.close());
  EXPECT_FALSE(pipe.isOpen());
  // Closing an already closed pipe still succeeds.
  EXPECT_TRUE(pipe.close());
}

TEST(NamedPipeClient, EndOfFileMidMessageFailsWithBrokenPipe) {
  testsupport::TempWorld world;
  ListeningSocket service(kPipe);
  std::thread server([&] {
    const int fd = service.acceptOne();
    send(fd, "abc", 3, MSG_NOSIGNAL);
    close(fd);
  });
  platform::NamedPipeClient pipe;
  // The 60 s time-out cannot be what ends the read, so finishing within 30 s shows read fails on
  // the end of file after three of eight bytes.
  pipe.setTimeoutMs(60000);  // must not be what ends the read
  ASSERT_TRUE(pipe.open(kPipe));
  char reply[8];
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pipe.read(reply, sizeof reply));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  server.join();
}

TEST(NamedPipeClient, SilenceEndsInTheTimeOut) {
  testsupport::TempWorld world;
  world.set("ZERIN_PIPE_TIMEOUT_MS", "200");
  EXPECT_EQ(platform::defaultPipeTimeoutMs(), 200);
  ListeningSocket service(kPipe);
  platform::NamedPipeClient pipe;
  ASSERT_TRUE(pipe.open(kPipe));
  // The connection is accepted but never written to, so only the time-out can end the read.
  const int held = service.acceptOne();
  char reply[4];
  EXPECT_FALSE(pipe.read(reply, sizeof reply));
  EXPECT_EQ(errno, ETIMEDOUT);
  close(held);
}

TEST(NamedPipeClient, TimeOutSettingFallsBackOnNonsense) {
  testsupport::TempWorld world;
  // Empty, non-numeric, negative, zero and trailing-garbage values all fall back to 5000.
  for (const char* value : {"", "abc", "-5", "0", "12x"}) {
    world.set("ZERIN_PIPE_TIMEOUT_MS", value);
    EXPECT_EQ(platform::defaultPipeTimeoutMs(), 5000) << value;
  }
}

TEST(NamedPipeClient, WritingToAClosedPeerFailsWithoutSignal) {
  testsupport::TempWorld world;
  ListeningSocket service(kPipe);
  platform::NamedPipeClient pipe;
  ASSERT_TRUE(pipe.open(kPipe));
  close(service.acceptOne());
  // Were SIGPIPE raised, the test process would die here.
  const std::vector<char> block(1 << 16, 'x');
  bool failed = false;
  // Early writes may still land in socket buffers before the reset is seen, so up to 64 blocks of
  // 64 KiB are sent until one fails.
  for (int i = 0; i < 64 && !failed; ++i) failed = !pipe.write(block.data(), block.size());
  EXPECT_TRUE(failed);
  // Which of the two errors appears depends on when the peer's close is noticed.
  EXPECT_TRUE(errno == EPIPE || errno == ECONNRESET) << strerror(errno);
}

TEST(NamedPipeClient, CallsOnAClosedPipeFailWithBadDescriptor) {
  platform::NamedPipeClient pipe;
  char byte = 0;
  EXPECT_FALSE(pipe.write(&byte, 1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(pipe.read(&byte, 1));
  EXPECT_EQ(errno, EBADF);
  EXPECT_FALSE(pipe.flush());
  EXPECT_EQ(errno, EBADF);
}

TEST(NamedPipeClient, RefusesAServiceOfAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  testsupport::TempWorld world;
  // The peer's credentials are those of the process that called listen().
  ListeningSocket service(kPipe, false);
  // The ready pipe holds the parent until the child has called listen; opening earlier would give
  // ECONNREFUSED instead of EACCES.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = testsupport::forkChild([&] {
    if (!testsupport::becomeNobody()) return 2;
    listen(service.fd(), 4);
    const char go = 'g';
    if (write(ready[1], &go, 1) != 1) return 3;
    const int fd = accept(service.fd(), nullptr, nullptr);
    char byte;
    while (fd >= 0 && recv(fd, &byte, 1, 0) > 0) {
    }
    return 0;
  });
  ASSERT_GE(child, 0);
  close(ready[1]);
  char go = 0;
  ASSERT_EQ(read(ready[0], &go, 1), 1);
  close(ready[0]);
  platform::NamedPipeClient pipe;
  EXPECT_FALSE(pipe.open(kPipe));
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(pipe.isOpen());
  // The child may still be blocked in accept or recv after the refused open, so it is killed
  // rather than awaited.
  kill(child, SIGKILL);
  testsupport::waitForChild(child);
}

}  // namespace
