#include "platform/mailslot.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "support/child_process.h"
#include "support/runtime_folder.h"
#include "support/temp_world.h"
#include "support/test_processes.h"
#include "support/thread_wait.h"

namespace {

namespace mailslot = platform::mailslot;

constexpr const char* kUser = "0A1B2C";

// The peer program with its output read line by line.
class Peer {
 public:
  explicit Peer(const std::vector<std::string>& args) {
    std::vector<std::string> all = {MAILSLOT_PEER};
    all.insert(all.end(), args.begin(), args.end());
    child_.start(all);
  }

  // The next output line; "" when none comes within 30 s or the output ends.
  std::string line() { return child_.readLine(); }

  void killNow() {
    child_.kill();
    child_.wait();
  }

  int exitCode() { return child_.wait(); }

 private:
  testsupport::ChildProcess child_;
};

std::string pattern(size_t size, int seed) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + (i * 7 + static_cast<size_t>(seed)) % 26);
  return data;
}

std::string hashLine(const std::string& data) {
  uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : data) hash = (hash ^ c) * 1099511628211ull;
  char line[128];
  std::snprintf(line, sizeof line, "msg %zu %016llx", data.size(), static_cast<unsigned long long>(hash));
  return line;
}

// Receives one datagram, waiting up to 30 s.
bool receiveWithin(mailslot::Reader& reader, std::string& out) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < limit) {
    if (reader.receive(out)) return true;
    reader.waitForMessage(100);
  }
  return false;
}

class MailslotTest : public ::testing::Test {
 protected:
  testsupport::TempWorld world_;
};

TEST_F(MailslotTest, AMessageCrossesProcessesWhole) {
  Peer reader({"read", kUser, "tqleditor-7.0", "1", "30000"});
  ASSERT_EQ(reader.line(), "open");
  const std::string data = pattern(5000, 3);
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", data.data(), data.size()));
  EXPECT_EQ(reader.line(), hashLine(data));
  EXPECT_EQ(reader.exitCode(), 0);
}

TEST_F(MailslotTest, OrderIsKept) {
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqllauncher-7.0"));
  Peer writer({"write", kUser, "tqllauncher-7.0", "100", "8"});
  for (int i = 0; i < 8; ++i) ASSERT_EQ(writer.line(), "ok") << i;
  for (int i = 0; i < 8; ++i) {
    std::string got;
    ASSERT_TRUE(receiveWithin(reader, got));
    EXPECT_EQ(got, pattern(100, i)) << i;
  }
}

TEST_F(MailslotTest, WritingToAnAbsentReaderFailsAtOnce) {
  Peer writer({"write", kUser, "tqlnobody-1.0", "10", "1"});
  EXPECT_EQ(writer.line().substr(0, 4), "fail");
  EXPECT_FALSE(mailslot::write(kUser, "tqlnobody-1.0", "x", 1));
  EXPECT_TRUE(mailslot::isNameFree(kUser, "tqlnobody-1.0"));
}

TEST_F(MailslotTest, ANameHasOneOwnerAcrossProcesses) {
  Peer holder({"hold", kUser, "tqleditor-7.0"});
  ASSERT_EQ(holder.line(), "open");
  EXPECT_FALSE(mailslot::isNameFree(kUser, "tqleditor-7.0"));
  EXPECT_FALSE(mailslot::isNameFree(kUser, "TQLEDITOR-7.0"));
  mailslot::Reader second;
  EXPECT_FALSE(second.open(kUser, "tqleditor-7.0"));
  EXPECT_FALSE(second.open(kUser, "TqlEditor-7.0"));

  // In one process, a second open fails the same way.
  mailslot::Reader first;
  ASSERT_TRUE(first.open(kUser, "tqlorganizer-7.0"));
  mailslot::Reader again;
  EXPECT_FALSE(again.open(kUser, "tqlorganizer-7.0"));
  Peer late({"hold", kUser, "tqlorganizer-7.0"});
  EXPECT_EQ(late.line(), "taken");
}

TEST_F(MailslotTest, AKilledReadersNameIsFreeAgain) {
  Peer holder({"hold", kUser, "tqleditor-7.0"});
  ASSERT_EQ(holder.line(), "open");
  const std::string path = mailslot::socketPath(kUser, "tqleditor-7.0");
  holder.killNow();
  // Its socket file is left behind, but nobody reads it.
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_TRUE(mailslot::isNameFree(kUser, "tqleditor-7.0"));
  EXPECT_FALSE(mailslot::write(kUser, "tqleditor-7.0", "x", 1));
  mailslot::Reader next;
  ASSERT_TRUE(next.open(kUser, "tqleditor-7.0"));
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "hello", 5));
  std::string got;
  ASSERT_TRUE(receiveWithin(next, got));
  EXPECT_EQ(got, "hello");
  next.close();
  EXPECT_FALSE(std::filesystem::exists(path)) << "a reader that closes removes its socket";
}

TEST_F(MailslotTest, NamesStayInsideTheUserFolder) {
  const std::string folder = mailslot::userFolder(kUser);
  ASSERT_FALSE(folder.empty());
  const std::string runtime = platform::paths::userRuntimeFolder();
  EXPECT_EQ(folder, runtime + "/" + "0a1b2c");
  const std::vector<std::string> names = {"../x",
                                          "..",
                                          ".",
                                          "a/b",
                                          "a\\b",
                                          "/etc/passwd",
                                          std::string("x\0y", 3),
                                          ".hidden",
                                          "%2e%2e",
                                          "tqleditor-7.0#ping",
                                          std::string(300, 'n')};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    const std::string path = mailslot::socketPath(kUser, name);
    ASSERT_FALSE(path.empty()) << name;
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), folder) << name;
    EXPECT_LT(path.size(), sizeof(sockaddr_un{}.sun_path)) << name;
    for (const std::string& other : paths) EXPECT_NE(path, other) << name;
    paths.push_back(path);
  }
  // The escaping cannot be undone into a separator.
  EXPECT_EQ(mailslot::fileNameFor("../x", 100), "%2e.%2fx");
  EXPECT_EQ(mailslot::fileNameFor("A\\B", 100), "a%5cb");
  EXPECT_EQ(mailslot::fileNameFor(std::string(300, 'n'), 100).substr(0, 2), "%h");

  // Across processes, "../x" is read and written inside the folder.
  Peer reader({"read", kUser, "../x", "1", "30000"});
  ASSERT_EQ(reader.line(), "open");
  ASSERT_TRUE(mailslot::write(kUser, "../X", "up", 2));
  EXPECT_EQ(reader.line(), hashLine("up"));
  const std::filesystem::path outside = std::filesystem::path(folder).parent_path() / "x.sock";
  EXPECT_FALSE(std::filesystem::exists(outside));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(runtime) / "x.lock"));
}

TEST_F(MailslotTest, DatagramsFromAnotherUserAreDropped) {
  if (geteuid() != 0) GTEST_SKIP() << "sending as another user needs root";
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqllauncher-7.0"));
  Peer foreign({"foreign", kUser, "tqllauncher-7.0", "65534"});
  ASSERT_EQ(foreign.line(), "sent");
  ASSERT_TRUE(reader.waitForMessage(30000));
  std::string got;
  EXPECT_FALSE(reader.receive(got));
  EXPECT_EQ(reader.droppedForeign(), 1u);
  // Our own user's datagrams still come.
  ASSERT_TRUE(mailslot::write(kUser, "tqllauncher-7.0", "own", 3));
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "own");
  // A receive that waits skips them as well and waits on for ours.
  Peer again({"foreign", kUser, "tqllauncher-7.0", "65534"});
  ASSERT_EQ(again.line(), "sent");
  std::thread later([] { (void)!mailslot::write(kUser, "tqllauncher-7.0", "later", 5); });
  EXPECT_TRUE(reader.receive(got, 30000));
  later.join();
  EXPECT_EQ(got, "later");
  EXPECT_EQ(reader.droppedForeign(), 2u);
}

TEST_F(MailslotTest, AWaitingReceiveTakesWhatComesOrEndsWhenTheWaitDoes) {
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  std::string got = "untouched";
  EXPECT_FALSE(reader.receive(got, 0)) << "nothing waits";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(reader.receive(got, 100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(90)) << "it waited";
  EXPECT_EQ(got, "untouched");
  // Already there, and written while the receive waits.
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "early", 5));
  ASSERT_TRUE(reader.receive(got, 30000));
  EXPECT_EQ(got, "early");
  if (!testsupport::canSeeThreadWaits()) GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  // The late message is written once the receive sleeps, never before.
  const pid_t receiving = testsupport::currentThreadId();
  std::atomic<bool> sawItWait{false};
  std::thread late([receiving, &sawItWait] {
    sawItWait = testsupport::waitUntilThreadWaitsIn(receiving, testsupport::descriptorWaits());
    (void)!mailslot::write(kUser, "tqleditor-7.0", "late", 4);
  });
  EXPECT_TRUE(reader.receive(got, 30000));
  late.join();
  EXPECT_TRUE(sawItWait) << "the receive never waited";
  EXPECT_EQ(got, "late");
  // A waiting receive leaves the plain one as it was: it does not wait.
  EXPECT_FALSE(reader.receive(got));
  EXPECT_FALSE(reader.hasMessage());
}

TEST_F(MailslotTest, SizeLimitAtAndPastTheBoundary) {
  Peer reader({"read", kUser, "tqleditor-7.0", "1", "30000"});
  ASSERT_EQ(reader.line(), "open");
  const std::string tooBig = pattern(mailslot::kMaxMessageSize + 1, 1);
  errno = 0;
  EXPECT_FALSE(mailslot::write(kUser, "tqleditor-7.0", tooBig.data(), tooBig.size()));
  EXPECT_EQ(errno, EMSGSIZE);
  const std::string largest = pattern(mailslot::kMaxMessageSize, 2);
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", largest.data(), largest.size()));
  EXPECT_EQ(reader.line(), hashLine(largest)) << "the oversize one never arrived";
}

TEST_F(MailslotTest, EmptyMessagesAndUnusableIds) {
  mailslot::Reader reader;
  EXPECT_FALSE(reader.open(kUser, ""));
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  EXPECT_FALSE(reader.hasMessage());
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "", 0));
  std::string got = "stale";
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "");
  // Another user id is another namespace.
  EXPECT_FALSE(mailslot::write("FFFF", "tqleditor-7.0", "x", 1));
}

TEST_F(MailslotTest, AnEmptyUserIdHasAFolderOfItsOwn) {
  const std::string runtime = platform::paths::userRuntimeFolder();
  ASSERT_FALSE(runtime.empty());
  EXPECT_EQ(mailslot::userFolder(""), runtime + "/%noid");
  EXPECT_EQ(mailslot::socketPath("", "x"), runtime + "/%noid/x.sock");
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open("", "tqleditor-7.0"));
  EXPECT_FALSE(mailslot::write(kUser, "tqleditor-7.0", "x", 1)) << "an id is a namespace of its own";
  ASSERT_TRUE(mailslot::write("", "tqleditor-7.0", "empty id", 8));
  std::string got;
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "empty id");
  // The runtime folder must still be private.
  ASSERT_EQ(chmod(runtime.c_str(), 0755), 0);
  EXPECT_EQ(mailslot::userFolder(""), "");
  EXPECT_FALSE(mailslot::write("", "tqleditor-7.0", "x", 1));
  ASSERT_EQ(chmod(runtime.c_str(), 0700), 0);
  // And so must its own folder.
  ASSERT_EQ(chmod((runtime + "/%noid").c_str(), 0755), 0);
  EXPECT_EQ(mailslot::userFolder(""), "");
  EXPECT_FALSE(mailslot::write("", "tqleditor-7.0", "x", 1));
}

TEST_F(MailslotTest, DescriptorsAreCloseOnExecAndFolderPrivate) {
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  const int flags = fcntl(reader.descriptor().native(), F_GETFD);
  EXPECT_NE(flags & FD_CLOEXEC, 0);
  struct stat st {};
  ASSERT_EQ(stat(mailslot::userFolder(kUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MailslotTest, StaleSocketFileIsReplaced) {
  const std::string path = mailslot::socketPath(kUser, "tqleditor-7.0");
  ASSERT_FALSE(path.empty());
  // A socket bound and abandoned without cleanup, as by a crash.
  const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(fd);
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "fresh", 5));
  std::string got;
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "fresh");
}

// Fills the reader's queue with one-shot writes; returns how many fitted.
int fillQueue(const std::string& name) {
  int count = 0;
  while (mailslot::write(kUser, name, "fill", 4)) ++count;
  return count;
}

TEST_F(MailslotTest, AWriterWaitsForRoomInAFullQueue) {
  if (!testsupport::canSeeThreadWaits()) GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  mailslot::Writer writer(kUser);
  const int queued = fillQueue("tqleditor-7.0");
  ASSERT_GT(queued, 0);
  EXPECT_FALSE(writer.write("tqleditor-7.0", "late", 4, 0)) << "no waiting: a full queue fails";
  EXPECT_EQ(errno, EAGAIN) << "full, not gone";
  // The reader takes one datagram once the write waits; the write then goes.
  const pid_t writing = testsupport::currentThreadId();
  std::atomic<bool> sawItWait{false};
  std::thread drain([&reader, writing, &sawItWait] {
    sawItWait = testsupport::waitUntilThreadWaitsIn(writing, testsupport::descriptorWaits());
    std::string got;
    receiveWithin(reader, got);
  });
  EXPECT_TRUE(writer.write("tqleditor-7.0", "waited", 6, 60000));
  drain.join();
  EXPECT_TRUE(sawItWait) << "the write never waited";
  std::string got;
  for (int i = 1; i < queued; ++i) ASSERT_TRUE(receiveWithin(reader, got));
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "waited") << "behind what was queued before it";
}

TEST_F(MailslotTest, AWriterFollowsItsReadersAndMissesAbsentOnes) {
  mailslot::Writer writer(kUser);
  EXPECT_FALSE(writer.write("tqleditor-7.0", "x", 1, 1000)) << "nobody reads: no waiting";
  std::string got;
  {
    mailslot::Reader first;
    ASSERT_TRUE(first.open(kUser, "tqleditor-7.0"));
    mailslot::Reader other;
    ASSERT_TRUE(other.open(kUser, "tqlorganizer-7.0"));
    ASSERT_TRUE(writer.write("tqleditor-7.0", "one", 3, 0));
    ASSERT_TRUE(writer.write("tqlorganizer-7.0", "two", 3, 0));
    ASSERT_TRUE(writer.write("tqleditor-7.0", "three", 5, 0));
    ASSERT_TRUE(receiveWithin(first, got));
    EXPECT_EQ(got, "one");
    ASSERT_TRUE(receiveWithin(first, got));
    EXPECT_EQ(got, "three");
    ASSERT_TRUE(receiveWithin(other, got));
    EXPECT_EQ(got, "two");
  }
  EXPECT_FALSE(writer.write("tqleditor-7.0", "gone", 4, 0)) << "its reader ended";
  // A new reader of the name, in a folder made anew, gets the next write.
  std::filesystem::remove_all(std::filesystem::path(mailslot::socketPath(kUser, "tqleditor-7.0")).parent_path());
  mailslot::Reader second;
  ASSERT_TRUE(second.open(kUser, "tqleditor-7.0"));
  ASSERT_TRUE(writer.write("tqleditor-7.0", "again", 5, 0));
  ASSERT_TRUE(receiveWithin(second, got));
  EXPECT_EQ(got, "again");
  const std::string tooBig(mailslot::kMaxMessageSize + 1, 'b');
  EXPECT_FALSE(writer.write("tqleditor-7.0", tooBig.data(), tooBig.size(), 0));
  EXPECT_FALSE(second.hasMessage());
}

TEST_F(MailslotTest, AWriterReachesOneReaderUnderNamesThatDifferInCase) {
  mailslot::Writer writer(kUser);
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  const char* names[] = {"TQLEditor-7.0", "tqleditor-7.0", "TQLEDITOR-7.0", "tqleditor-7.0"};
  for (const char* name : names) ASSERT_TRUE(writer.write(name, name, std::strlen(name), 0)) << name;
  std::string got;
  for (const char* name : names) {
    ASSERT_TRUE(receiveWithin(reader, got));
    EXPECT_EQ(got, name) << "in the order written";
  }
  // The reader comes back under another spelling; every spelling finds it.
  reader.close();
  EXPECT_FALSE(writer.write("TQLEditor-7.0", "gone", 4, 0));
  ASSERT_TRUE(reader.open(kUser, "TqlEditor-7.0"));
  for (const char* name : names) ASSERT_TRUE(writer.write(name, "back", 4, 0)) << name;
  for (size_t i = 0; i < std::size(names); ++i) ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_FALSE(reader.hasMessage());
}

// Every thread of a process may write to a mailslot, each through a writer
// of its own, while the reader takes what comes: nothing is lost, even when
// the queue fills, and each writer's datagrams keep their order.
TEST_F(MailslotTest, WritersOnSeveralThreadsReachOneReaderWhole) {
  constexpr int kWriters = 4;
  constexpr int kEach = 200;
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  std::vector<int> failed(kWriters, 0);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([w, &failed] {
      mailslot::Writer writer(kUser);
      for (int n = 0; n < kEach; ++n) {
        const std::string text = std::to_string(w) + ":" + std::to_string(n);
        if (!writer.write("tqleditor-7.0", text.data(), text.size(), 60000)) ++failed[size_t(w)];
      }
    });
  }
  std::vector<int> next(kWriters, 0);
  bool ordered = true;
  int received = 0;
  std::string got;
  while (received < kWriters * kEach && receiveWithin(reader, got)) {
    ++received;
    const size_t colon = got.find(':');
    const int w = std::stoi(got.substr(0, colon));
    const int n = std::stoi(got.substr(colon + 1));
    ordered = ordered && n == next[size_t(w)];
    next[size_t(w)] = n + 1;
  }
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(received, kWriters * kEach);
  EXPECT_TRUE(ordered);
  for (int w = 0; w < kWriters; ++w) EXPECT_EQ(failed[size_t(w)], 0) << w;
  EXPECT_FALSE(reader.receive(got)) << "nothing beyond what was written";
}

}  // namespace

TEST_F(MailslotTest, EveryRuntimeFolderLengthCarriesTheLaunchersMailslots) {
  // A user id as the registry makes them: 32 hexadecimal digits.
  const std::string id = "0123456789ABCDEF0123456789ABCDEF";
  for (const size_t length : {20u, 45u, 60u, 90u}) {
    SCOPED_TRACE("runtime folder of " + std::to_string(length) + " characters");
    testsupport::FolderOfLength runtime(length);
    ASSERT_EQ(runtime.path().size(), length);
    world_.set("XDG_RUNTIME_DIR", runtime.path());

    mailslot::Reader launcher;
    mailslot::Reader thread;
    ASSERT_TRUE(launcher.open(id, "tqllauncher-7.0"));
    ASSERT_TRUE(thread.open(id, "tqllauncher-7.0#thread"));
    EXPECT_FALSE(mailslot::isNameFree(id, "TQLLAUNCHER-7.0#Thread"));
    mailslot::Writer fromLauncher(id);
    mailslot::Writer fromThread(id);
    ASSERT_TRUE(fromLauncher.write("tqllauncher-7.0#thread", "probe", 5, 0));
    ASSERT_TRUE(fromThread.write("tqllauncher-7.0", "answer", 6, 0));
    std::string got;
    ASSERT_TRUE(receiveWithin(thread, got));
    EXPECT_EQ(got, "probe");
    ASSERT_TRUE(receiveWithin(launcher, got));
    EXPECT_EQ(got, "answer");

    // Another process of the user finds them by name, and is found.
    Peer editor({"read", id, "tqleditor-7.0", "1", "30000"});
    ASSERT_EQ(editor.line(), "open");
    ASSERT_TRUE(fromLauncher.write("tqleditor-7.0", "call", 4, 0));
    EXPECT_EQ(editor.line(), hashLine("call"));
    EXPECT_EQ(editor.exitCode(), 0);
    Peer writer({"write", id, "tqllauncher-7.0", "10", "1"});
    EXPECT_EQ(writer.line(), "ok");
    ASSERT_TRUE(receiveWithin(launcher, got));
    EXPECT_EQ(got, pattern(10, 0));

    thread.close();
    EXPECT_TRUE(mailslot::isNameFree(id, "tqllauncher-7.0#thread"));
  }
}

TEST_F(MailslotTest, WithoutAUserIdAMailslotAndTheLockOfTheSameNameAreHeldTogether) {
  // The launcher's single-instance lock and its own mailslot share a name.
  platform::InstanceLock single("tqllauncher-7.0");
  ASSERT_TRUE(single.held());
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open("", "tqllauncher-7.0")) << mailslot::lastFailure();
  EXPECT_EQ(platform::InstanceLock("tqllauncher-7.0").state(), platform::InstanceLock::State::HeldElsewhere);
  ASSERT_TRUE(mailslot::write("", "tqllauncher-7.0", "both", 4));
  std::string got;
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "both");
  // And the other way round: a mailslot first, then the lock.
  reader.close();
  mailslot::Reader first;
  ASSERT_TRUE(first.open("", "registry-ids"));
  EXPECT_TRUE(platform::InstanceLock("registry-ids").held());
}

TEST_F(MailslotTest, AWriterGetsABurstInWhileTheReaderIsBusy) {
  // Far more than a datagram socket's queue of ten holds: the writer is not
  // held back by a reader that reads later.
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  mailslot::Writer writer(kUser);
  constexpr int kBurst = 200;
  for (int i = 0; i < kBurst; ++i) {
    const std::string data = pattern(100, i);
    ASSERT_TRUE(writer.write("tqleditor-7.0", data.data(), data.size(), 0)) << i << ": errno " << errno;
  }
  std::string got;
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(receiveWithin(reader, got)) << i;
    EXPECT_EQ(got, pattern(100, i)) << i;
  }
  EXPECT_FALSE(reader.receive(got));
}

TEST_F(MailslotTest, ManyWritersAtOnceLoseNothingAndKeepTheirOrder) {
  // More writers than the reader keeps connections for: the oldest are let
  // go while their writers still send, and each writer connects again.
  constexpr int kThreads = 12;
  constexpr int kWritersPerThread = 25;
  constexpr int kEach = 20;
  constexpr int kWriters = kThreads * kWritersPerThread;
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqllauncher-7.0"));
  std::atomic<int> ready{0};
  std::atomic<int> halfway{0};
  std::atomic<bool> go{false};
  std::atomic<int> failed{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<std::unique_ptr<mailslot::Writer>> writers;
      for (int w = 0; w < kWritersPerThread; ++w) writers.push_back(std::make_unique<mailslot::Writer>(kUser));
      // Each writer sends a burst, and another once every writer has sent
      // its first: by then connections with messages still waiting have been
      // let go, and the second burst goes through new ones.
      const auto burst = [&](int from, int to) {
        for (int w = 0; w < kWritersPerThread; ++w) {
          for (int n = from; n < to; ++n) {
            const std::string text = std::to_string(t * kWritersPerThread + w) + ":" + std::to_string(n);
            if (!writers[static_cast<size_t>(w)]->write("tqllauncher-7.0", text.data(), text.size(), 60000)) ++failed;
          }
        }
      };
      ++ready;
      while (!go.load()) std::this_thread::yield();
      burst(0, kEach / 2);
      ++halfway;
      while (halfway.load() < kThreads) std::this_thread::yield();
      burst(kEach / 2, kEach);
      // Connected until the reader has everything.
      while (!done.load()) std::this_thread::yield();
    });
  }
  // Another thread asks whether something waits while the reader takes it.
  std::atomic<long> asked{0};
  std::thread asker([&] {
    while (!done.load()) {
      reader.waitForMessage(1);
      ++asked;
    }
  });
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  std::vector<int> next(kWriters, 0);
  int received = 0;
  int outOfOrder = 0;
  std::string got;
  while (received < kWriters * kEach && receiveWithin(reader, got)) {
    // A message that is not one of ours ends the loop, never the test
    // function: the threads are joined below whatever came.
    const size_t colon = got.find(':');
    const int writer = colon == std::string::npos ? -1 : std::atoi(got.substr(0, colon).c_str());
    const int n = colon == std::string::npos ? -1 : std::atoi(got.substr(colon + 1).c_str());
    if (writer < 0 || writer >= kWriters || n < 0) {
      ADD_FAILURE() << "not a message of ours: " << got;
      break;
    }
    if (n != next[static_cast<size_t>(writer)]) ++outOfOrder;
    next[static_cast<size_t>(writer)] = n + 1;
    ++received;
  }
  done = true;
  for (std::thread& thread : threads) thread.join();
  asker.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(received, kWriters * kEach);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_FALSE(reader.receive(got)) << "nothing twice";
  EXPECT_EQ(reader.droppedForeign(), 0u);
}

// A writer whose connection the reader has let go connects again; under
// many writers the reader may let that new connection go too before the
// writer could send on it (a busy machine holds the writer there). The
// writer then connects once more, while its wait lasts: nothing is lost.
// strace holds the peer right after its second connect, while writers of
// our own, each newer than the peer's connection, make the reader let it go.
TEST_F(MailslotTest, AWriterWhoseNewConnectionIsLetGoBeforeItSendsConnectsAgain) {
  constexpr char kStrace[] = "/usr/bin/strace";
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to hold the writer after its connect: " << kStrace;
  // As many connections as the reader keeps, twice over, and the reader's.
  constexpr int kKept = 256;
  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  if (files.rlim_cur < 4 * kKept + 64) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
  }
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqllauncher-7.0"));
  const std::string gate = world_.path("gate");
  // The leak check cannot run in a traced program.
  const char* asan = std::getenv("ASAN_OPTIONS");
  world_.set("ASAN_OPTIONS", std::string(asan ? asan : "") + ":detect_leaks=0");
  testsupport::ChildProcess traced;
  const std::string traceLog = world_.path("strace.log");
  ASSERT_TRUE(traced.start({kStrace, "-f", "-qq", "-o", traceLog, "-e", "trace=connect", "-e",
                            "inject=connect:signal=SIGSTOP:when=2", MAILSLOT_PEER, "writer", kUser, "tqllauncher-7.0",
                            "60000", gate}));
  ASSERT_EQ(traced.readLine(), "ok");
  std::string got;
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "first");

  // Each crowd of writers stays connected; each of its connections is newer
  // than every connection before it, and the reader lets the oldest go.
  std::vector<std::unique_ptr<mailslot::Writer>> crowds;
  const auto crowd = [&] {
    for (int i = 0; i < kKept; ++i) {
      crowds.push_back(std::make_unique<mailslot::Writer>(kUser));
      ASSERT_TRUE(crowds.back()->write("tqllauncher-7.0", "crowd", 5, 60000));
    }
    for (int i = 0; i < kKept; ++i) {
      ASSERT_TRUE(receiveWithin(reader, got));
      ASSERT_EQ(got, "crowd");
    }
  };
  crowd();  // the peer's first connection is let go

  // The peer's send fails there; it connects again and is held.
  std::ofstream(gate).close();
  // strace says so once the peer has stopped: "<pid> --- stopped by SIGSTOP ---".
  pid_t peer = -1;
  const auto held = [&] {
    std::ifstream trace(traceLog);
    for (std::string line; std::getline(trace, line);) {
      if (line.find("--- stopped by SIGSTOP ---") != std::string::npos) peer = std::atoi(line.c_str());
    }
    return peer > 0;
  };
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!held() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GT(peer, 0) << "the peer is held after its second connect";
  EXPECT_FALSE(reader.receive(got)) << "the new connection is taken, with nothing on it";
  crowd();  // and let go in its turn

  ASSERT_TRUE(testsupport::signalChildOf(traced.pid(), peer, SIGCONT));
  EXPECT_EQ(traced.readLine(), "ok");
  ASSERT_TRUE(receiveWithin(reader, got));
  EXPECT_EQ(got, "second");
  EXPECT_EQ(traced.wait(), 0);
}

TEST_F(MailslotTest, AWritersMessagesKeepTheirOrderAcrossItsConnections) {
  mailslot::Reader reader;
  ASSERT_TRUE(reader.open(kUser, "tqleditor-7.0"));
  auto first = std::make_unique<mailslot::Writer>(kUser);
  ASSERT_TRUE(first->write("tqleditor-7.0", "a0", 2, 0));
  // Another connection, silent, after it in the reader's round.
  const int silent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", mailslot::socketPath(kUser, "tqleditor-7.0").c_str());
  ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  std::string got;
  ASSERT_TRUE(reader.receive(got));
  EXPECT_EQ(got, "a0");
  EXPECT_FALSE(reader.receive(got)) << "the reader rests between the two connections";

  // The writer sends once more and lets its connection go; the next message
  // comes through a new one, and still after it.
  ASSERT_TRUE(first->write("tqleditor-7.0", "a1", 2, 0));
  first.reset();
  mailslot::Writer second(kUser);
  ASSERT_TRUE(second.write("tqleditor-7.0", "a2", 2, 0));
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "a3", 2));
  ASSERT_TRUE(mailslot::write(kUser, "tqleditor-7.0", "a4", 2));
  for (const char* expected : {"a1", "a2", "a3", "a4"}) {
    ASSERT_TRUE(receiveWithin(reader, got));
    EXPECT_EQ(got, expected);
  }
  EXPECT_FALSE(reader.receive(got));
  close(silent);
}
