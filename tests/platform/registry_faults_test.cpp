// The registry when its store is locked by another process, cut off in the
// middle of a write, or made or opened up by someone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/hive_lock_holder.h"
#include "support/problem_reports.h"
#include "support/temp_world.h"

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

const std::string kZerinReg = std::string(ZERIN_BINARY_DIR) + "/bin/zerin-reg";
constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSetpriv[] = "/usr/bin/setpriv";
constexpr char16_t kKey[] = u"Software\\Zerin\\Faults";

class RegistryFaultTest : public ::testing::Test {
 protected:
  static size_t reportsWith(const std::vector<std::string>& parts) { return testsupport::ProblemReports::count(parts); }

  static void setText(reg::Hive hive, const char16_t* name, std::u16string_view text) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(hive, kKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    const auto bytes = reg::stringBytes(text);
    ASSERT_EQ(key.set(name, reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())), reg::ERROR_SUCCESS);
  }

  static reg::Result readText(reg::Hive hive, const char16_t* name, std::u16string* text) {
    reg::Key key;
    reg::Result rc = reg::openKey(hive, kKey, reg::KEY_READ, &key);
    reg::Value value;
    if (rc == reg::ERROR_SUCCESS) rc = key.read(name, &value);
    if (rc == reg::ERROR_SUCCESS) *text = reg::textOf(value.data);
    return rc;
  }

  testsupport::TempWorld world;
  testsupport::ProblemReports reports;
};

// Runs a program to its end; its exit code (128 + signal when killed).
int run(const std::vector<std::string>& arguments, std::string* firstLine = nullptr) {
  testsupport::ChildProcess child;
  if (!child.start(arguments)) return -1;
  if (firstLine != nullptr) *firstLine = child.readLine();
  return child.wait();
}

const char* hiveArgument(reg::Hive hive) { return hive == reg::Hive::CurrentUser ? "user" : "machine"; }

// The end of the wait for the hive file that this run passes on to the
// programs it starts; "" when it passes none.
std::string endPassedOn(const std::string& file) {
  const std::string name = "ZERIN_REGISTRY_LOCK_WAIT_END=";
  for (const std::string& entry : platform::paths::environmentForChildren()) {
    if (entry.compare(0, name.size(), name) != 0) continue;
    std::istringstream lines(entry.substr(name.size()));
    for (std::string line; std::getline(lines, line);) {
      const size_t space = line.find(' ');
      if (space != std::string::npos && line.substr(space + 1) == file) return line.substr(0, space);
    }
  }
  return {};
}

// Writes "after" through zerin-reg, killed where it removes the hive's
// journal: the step that ends the write's commit.
void killAtCommit(reg::Hive hive) {
  const std::string journal = reg::hiveFile(hive) + "-journal";
  const int code = run({kStrace, "-f", "-o", "/dev/null", "-P", journal, "-e", "inject=unlink,unlinkat:signal=KILL",
                        kZerinReg, "set", hiveArgument(hive), "Software\\Zerin\\Faults", "v", "sz", "after"});
  EXPECT_NE(code, 0) << "the writer was killed";
  EXPECT_TRUE(fs::exists(journal)) << "it left its journal behind";
}

}  // namespace

TEST_F(RegistryFaultTest, AHiveLockedByAnotherProcessIsWaitedForOnceARun) {
  // The wait's length changes nothing here: the lock is held throughout.
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "200");
  setText(reg::Hive::CurrentUser, u"v", u"kept");
  setText(reg::Hive::LocalMachine, u"v", u"machine");
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  {
    testsupport::HiveLockHolder holder(file);
    ASSERT_TRUE(holder.holding());
    // Readers and writers of several threads, each several times.
    std::vector<std::thread> threads;
    std::vector<int> got(4, 0);
    for (size_t t = 0; t < got.size(); ++t) {
      threads.emplace_back([&got, t] {
        for (int i = 0; i < 5; ++i) {
          std::u16string text;
          if (readText(reg::Hive::CurrentUser, u"v", &text) == reg::ERROR_SUCCESS) ++got[t];
          reg::Key key;
          if (reg::createKey(reg::Hive::CurrentUser, u"Software\\New", reg::KEY_ALL_ACCESS, &key) == 0) ++got[t];
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(got, std::vector<int>(4, 0)) << "nothing gets through the lock";
    EXPECT_EQ(reportsWith({"is locked by another process", file}), 1u) << "one wait, said once";
    std::u16string text;
    EXPECT_EQ(readText(reg::Hive::LocalMachine, u"v", &text), reg::ERROR_SUCCESS) << "the other hive is not held up";
  }
  std::u16string text;
  ASSERT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS) << "once let go, it reads";
  EXPECT_EQ(text, u"kept");

  // Locked again later: one more wait.
  testsupport::HiveLockHolder again(file);
  ASSERT_TRUE(again.holding());
  for (int i = 0; i < 3; ++i) EXPECT_NE(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
  EXPECT_EQ(reportsWith({"is locked by another process"}), 2u);
}

TEST_F(RegistryFaultTest, AWaitThatGotThroughLeavesTheNextAccessAWholeWait) {
  // The hive is held twice, the second time from near the end of the first
  // wait's length to past it: an access that got through ended that wait,
  // so the next one waits its own whole length and gets through too. The
  // pauses only place the two holds; a slow machine can make the case
  // weaker, never fail it.
  using namespace std::chrono_literals;
  constexpr auto kWait = 3000ms;
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", std::to_string(kWait.count()));
  setText(reg::Hive::CurrentUser, u"v", u"kept");
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  const auto readWhileHeld = [&file](std::chrono::milliseconds held) {
    testsupport::HiveLockHolder holder(file);
    EXPECT_TRUE(holder.holding());
    reg::Result rc = reg::ERROR_BADDB;
    std::u16string text;
    std::thread reader([&rc, &text] { rc = readText(reg::Hive::CurrentUser, u"v", &text); });
    std::this_thread::sleep_for(held);
    holder.release();
    reader.join();
    EXPECT_EQ(rc, reg::ERROR_SUCCESS);
    EXPECT_EQ(text, u"kept");
  };
  const auto start = std::chrono::steady_clock::now();
  readWhileHeld(300ms);
  std::this_thread::sleep_until(start + kWait - 500ms);
  readWhileHeld(1000ms);
  EXPECT_EQ(reportsWith({"is locked by another process"}), 0u);
}

// A program that this run starts once its wait for a locked hive has given
// up (as the launcher starts the editor) inherits the wait's end: its own
// first wait ends there, at once, however long its own wait would be.
TEST_F(RegistryFaultTest, AProgramStartedAfterTheWaitGaveUpWaitsNoWholeWaitOfItsOwn) {
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "200");
  setText(reg::Hive::CurrentUser, u"v", u"kept");
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  testsupport::HiveLockHolder holder(file);
  ASSERT_TRUE(holder.holding());
  std::u16string text;
  ASSERT_NE(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
  ASSERT_EQ(reportsWith({"is locked by another process", file}), 1u);
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "600000");
  const platform::process::Id reader =
      platform::process::start(kZerinReg, {"get", "user", "Software\\Zerin\\Faults", "v"});
  ASSERT_NE(reader, platform::process::kNoProcess);
  // The limit stops only a reader that waits a whole wait of its own.
  const std::optional<int> code = platform::process::waitForExit(reader, 60000);
  if (!code) {
    kill(static_cast<pid_t>(reader), SIGKILL);
    platform::process::waitForExit(reader, 60000);
  }
  EXPECT_EQ(code, 255) << "it gave up, as this run did, without a wait of its own";
}

// An inherited end serves the first wait of the run, for the hold it came
// from: once an access has got through, that hold is over, and a later one
// gets a whole wait of its own. What the run passes on to the programs it
// starts follows: the end its wait has while the hive stays locked, none once
// an access got through, whatever it inherited.
TEST_F(RegistryFaultTest, AnInheritedEndServesOnlyTheHoldItCameFrom) {
  struct Case {
    const char* name;
    bool gotThroughFirst;
    const char* said;
    bool endInherited;  // passed on as it came
  };
  const Case cases[] = {
      {"held from the start", false,
       "after waiting 0 ms, to the end of the wait that the program which started this one began, this run", true},
      {"let go in between", true, "after waiting 200 ms this run goes on", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A hive file that this process meets for the first time, made by
    // another program.
    testsupport::TempWorld caseWorld;
    caseWorld.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "200");
    ASSERT_EQ(run({kZerinReg, "set", "user", "Software\\Zerin\\Faults", "v", "sz", "kept"}), 0);
    const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
    // Long past: the wait that the starting program began gave up. The
    // other hive's end is passed on as it came.
    const std::string otherHive = world.path("machine.sqlite");
    caseWorld.set("ZERIN_REGISTRY_LOCK_WAIT_END", "1 " + file + "\n5 " + otherHive);
    std::u16string text;
    if (c.gotThroughFirst) {
      ASSERT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
    }
    {
      testsupport::HiveLockHolder holder(file);
      ASSERT_TRUE(holder.holding());
      EXPECT_NE(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
      EXPECT_EQ(reportsWith({"the per-user registry " + file + " is locked by another process: " + c.said}), 1u);
      const std::string passed = endPassedOn(file);
      EXPECT_FALSE(passed.empty());
      EXPECT_EQ(passed == "1", c.endInherited) << passed;
    }
    ASSERT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
    EXPECT_EQ(endPassedOn(file), "") << "a hold that is over is not passed on";
    EXPECT_EQ(endPassedOn(otherHive), "5");
  }
}

TEST_F(RegistryFaultTest, ADamagedHiveIsSaidOnceNamingItsFile) {
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  fs::create_directories(fs::path(file).parent_path());
  std::ofstream(file) << std::string(24576, '\0');
  for (int i = 0; i < 3; ++i) {
    std::u16string text;
    EXPECT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_BADDB);
    reg::Key key;
    EXPECT_EQ(reg::createKey(reg::Hive::CurrentUser, kKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_BADDB);
  }
  EXPECT_EQ(reportsWith({"the per-user registry " + file + " is damaged", "move it aside"}), 1u);
  EXPECT_EQ(testsupport::ProblemReports::total(), 1u) << "nothing else is said";
}

TEST_F(RegistryFaultTest, AWriteKilledAtItsCommitLeavesTheValueAsItWasBefore) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to kill a writer at its commit: " << kStrace;
  for (const reg::Hive hive : {reg::Hive::CurrentUser, reg::Hive::LocalMachine}) {
    SCOPED_TRACE(hiveArgument(hive));
    setText(hive, u"v", u"before");
    killAtCommit(hive);
    // A reader of its own, as the next start of a program would be.
    std::string line;
    EXPECT_EQ(run({kZerinReg, "get", hiveArgument(hive), "Software\\Zerin\\Faults", "v"}, &line), 0);
    EXPECT_EQ(line, "sz before");
    EXPECT_FALSE(fs::exists(reg::hiveFile(hive) + "-journal")) << "rolled back";
    std::u16string text;
    EXPECT_EQ(readText(hive, u"v", &text), reg::ERROR_SUCCESS);
    EXPECT_EQ(text, u"before");
  }
}

TEST_F(RegistryFaultTest, AnInterruptedWriteThatThisUserMayNotRollBackIsSaidToNeedRepair) {
  if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "needs strace to kill a writer at its commit: " << kStrace;
  setText(reg::Hive::LocalMachine, u"v", u"before");
  killAtCommit(reg::Hive::LocalMachine);
  const std::string file = reg::hiveFile(reg::Hive::LocalMachine);
  const std::string folder = fs::path(file).parent_path().string();
  // Root may write anything: the reader is then another user, else a user
  // whose hive folder is closed to writing.
  const bool root = geteuid() == 0;
  chmod(world.root().c_str(), 0755);
  if (!root) chmod(folder.c_str(), 0555);
  const int code = testsupport::runInChild([&]() -> int {
    if (root && !testsupport::becomeNobody()) return 100;
    std::u16string text;
    if (readText(reg::Hive::LocalMachine, u"v", &text) != reg::ERROR_BADDB) return 1;
    return reportsWith({file, "needs repair"}) == 1 ? 0 : 2;
  });
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(code, 0);
  // Its owner's next read repairs it.
  std::u16string text;
  EXPECT_EQ(readText(reg::Hive::LocalMachine, u"v", &text), reg::ERROR_SUCCESS);
  EXPECT_EQ(text, u"before");
}

TEST_F(RegistryFaultTest, AUserHiveOthersMayWriteIsNotUsed) {
  setText(reg::Hive::CurrentUser, u"v", u"mine");
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  const std::string folder = fs::path(file).parent_path().string();
  struct Case {
    std::string path;
    mode_t mode;
    const char* modeText;
    mode_t safe;
  };
  const Case cases[] = {
      {folder, 0770, "0770", 0700},
      {folder, 0777, "0777", 0700},
      {file, 0660, "0660", 0600},
      {file, 0606, "0606", 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.modeText);
    ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
    std::u16string text;
    EXPECT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_ACCESS_DENIED);
    reg::Key key;
    EXPECT_EQ(reg::createKey(reg::Hive::CurrentUser, u"Software\\New", reg::KEY_ALL_ACCESS, &key),
              reg::ERROR_ACCESS_DENIED);
    EXPECT_EQ(reportsWith({c.path + " may be written by other users (mode " + c.modeText + ")"}), 1u);
    ASSERT_EQ(chmod(c.path.c_str(), c.safe), 0);
    EXPECT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_SUCCESS);
    EXPECT_EQ(text, u"mine");
  }
}

TEST_F(RegistryFaultTest, AUserHiveAnotherUserMadeIsNotUsed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a second user";
  if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << "needs " << kSetpriv;
  // Their configuration folder, where they make a hive of their own.
  chmod(world.root().c_str(), 0755);
  const std::string theirs = world.path("theirs");
  ASSERT_TRUE(fs::create_directory(theirs));
  ASSERT_EQ(chown(theirs.c_str(), 65534, 65534), 0);
  world.set("XDG_CONFIG_HOME", theirs);
  ASSERT_EQ(run({kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups", kZerinReg, "set", "user",
                 "Software\\Zerin\\Faults", "v", "sz", "theirs"}),
            0);
  ASSERT_TRUE(fs::exists(reg::hiveFile(reg::Hive::CurrentUser)));

  std::u16string text;
  EXPECT_EQ(readText(reg::Hive::CurrentUser, u"v", &text), reg::ERROR_ACCESS_DENIED);
  reg::Key key;
  EXPECT_EQ(reg::createKey(reg::Hive::CurrentUser, u"Software\\New", reg::KEY_ALL_ACCESS, &key),
            reg::ERROR_ACCESS_DENIED);
  EXPECT_EQ(reportsWith({theirs + "/zerin/registry belongs to another user (uid 65534)"}), 1u);
}
