#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "support/file_locks.h"
#include "support/hive_lock_holder.h"
#include "support/mount.h"
#include "support/runtime_folder.h"
#include "support/temp_world.h"
#include "support/test_processes.h"
#include "support/x_client.h"
#include "support/x_pointer.h"
#include "support/xvfb_server.h"

extern char** environ;

namespace fs = std::filesystem;
namespace reg = platform::registry;

namespace {

const std::string kBin = std::string(ZERIN_BINARY_DIR) + "/bin/";
const fs::path kSkinImages = ZERIN_SOURCE_DIR "/assets/common/bitmaps";
constexpr char16_t kSettingsKey[] = u"Software\\Zerin\\Tessarine Quillory\\7.0\\Common\\settings";
constexpr char16_t kFirstLaunchKey[] = u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0\\FirstLaunch";
constexpr char kCaption[] = "Welcome - Tessarine Quillory 7.0";
constexpr char kLockName[] = "tqllauncher-7.0";
constexpr auto kWait = std::chrono::seconds(60);

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One launcher process, its output in a file, in a process group of its
// own; the group (the launcher and whatever it forked without leaving the
// group) is killed when the test is done with it. What the launcher starts
// detached is ended by the test's TearDown.
class Launcher {
 public:
  // With `watchDescendants`, its standard output is a pipe instead, which
  // every program it starts inherits (its messages still reach the file,
  // through its error output): the pipe ends only once the launcher and all
  // of those have ended.
  Launcher(const std::string& program, const std::vector<std::string>& arguments, const std::string& folder,
           std::string output, bool watchDescendants = false)
      : output_(std::move(output)) {
    int pipeFds[2] = {-1, -1};
    if (watchDescendants && pipe2(pipeFds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (watchDescendants) {
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    } else {
      posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const bool spawned = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) == 0;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned) leader_.adopt(pid);
    if (watchDescendants) {
      close(pipeFds[1]);
      watch_ = pipeFds[0];
    }
  }
  ~Launcher() {
    if (watch_ >= 0) close(watch_);
  }
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;

  pid_t pid() const { return leader_.pid(); }
  bool started() const { return leader_.pid() > 0; }

  // The exit code (128 + signal for a killed one) once it has ended within
  // the wait; nothing while it runs.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = kWait) { return leader_.exitCode(timeout); }
  bool running() { return started() && !waitForExit(std::chrono::milliseconds(0)); }
  void signal(int number) { leader_.signal(number); }
  std::string output() const { return readFile(output_) + piped_; }

  // Started with `watchDescendants`: true once the launcher and every
  // program it started have ended, within the wait.
  bool waitForDescendants(std::chrono::milliseconds timeout = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (watch_ >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd entry{watch_, POLLIN, 0};
      if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = read(watch_, chunk, sizeof chunk);
      if (n > 0) {
        piped_.append(chunk, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(watch_);
        watch_ = -1;
        return n == 0;
      }
    }
    return false;
  }

 private:
  testsupport::GroupLeader leader_;
  std::string output_;
  int watch_ = -1;
  std::string piped_;
};

// A launcher installed in a private world as it is on a machine: the
// program (a hard link to the build's, else a copy) with its Assets folder
// beside it, and the stand-ins that it starts.
class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program = world.machineRoot() + "/opt/zerin";
    fs::create_directories(program + "/Assets");
    std::error_code linked;
    fs::create_hard_link(kBin + "tqllauncher", program + "/tqllauncher", linked);
    if (linked) fs::copy_file(kBin + "tqllauncher", program + "/tqllauncher");
    fs::copy(kSkinImages, program + "/Assets/bitmaps", fs::copy_options::recursive);

    world.set("QT_QPA_PLATFORM", "offscreen");
    world.set("QT_FORCE_STDERR_LOGGING", "1");
    world.set("ZERIN_SERVICE_CONTROL", kBin + "zerin-sc");
    world.set("ZERIN_SC_LOG", world.path("sc.log"));
    world.set("LSAN_OPTIONS", "suppressions=" ZERIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0");
    world.unset("DISPLAY");
  }

  std::unique_ptr<Launcher> startLauncher(const std::vector<std::string>& arguments = {}) {
    auto launcher = std::make_unique<Launcher>(program + "/tqllauncher", arguments, world.path("home"),
                                               world.path("launcher-" + std::to_string(++starts) + ".log"));
    EXPECT_TRUE(launcher->started());
    return launcher;
  }

  void setStartupApp(uint32_t value) {
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, kSettingsKey, reg::KEY_ALL_ACCESS, &key), 0);
    const auto bytes = reg::dwordBytes(value);
    ASSERT_EQ(key.set(u"STARTUP_APP", reg::REG_DWORD, bytes.data(), 4), 0);
  }

  bool marked() {
    reg::Key key;
    return reg::openKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_READ, &key) == 0;
  }

  // The suite's organizer, editor, video product and sync agent installed
  // as the stand-in suite application, through the configuration
  // database's data file; `environment` is set for the stand-ins.
  void installSuite(const std::vector<std::string>& specifiers = {
                        "tqlorganizer-7.0", "tqleditor-7.0", "kinetraquillory-7.0", "quillorysyncagent-1.0-en_us"}) {
    // Each installed under its own name: started with an empty command
    // line, the stand-in takes it as its specifier.
    fs::create_directories(world.path("suite"));
    std::ofstream data(world.path("suite.cdb"));
    data << "entity suite\n";
    for (const std::string& specifier : specifiers) {
      const std::string app = world.path("suite/" + specifier);
      std::error_code exists;
      fs::create_symlink(kBin + "zerin-suiteapp", app, exists);
      data << "property /zerin/vorteltalk/" << specifier << "::Path = " << app << "\n";
    }
    world.set("ZERIN_CDB_DATA", world.path("suite.cdb"));
    world.set("ZERIN_LIBRARY_DIR", kBin);
    world.set("ZERIN_SUITEAPP_RECORD", world.path("suite.log"));
    world.set("ZERIN_SUITEAPP_LIFETIME", "150");
  }

  // The stand-ins' record; waits until it has at least `count` lines.
  std::vector<std::string> suiteRecord(size_t count = 0) {
    testsupport::waitFor([&] { return lines(world.path("suite.log")).size() >= count; }, kWait);
    return lines(world.path("suite.log"));
  }

  // A suite application started here, not by a launcher, ready once it has
  // recorded its start.
  void startSuiteApp(const std::string& specifier) {
    const size_t before = suiteRecord().size();
    auto app = std::make_unique<testsupport::ChildProcess>();
    ASSERT_TRUE(app->start({kBin + "zerin-suiteapp", "-specifier", specifier}));
    ASSERT_GT(suiteRecord(before + 1).size(), before);
    ownApps.push_back(std::move(app));
  }

  void TearDown() override {
    // The stand-ins that launchers started run on their own, each in a
    // session of its own; each that still runs is ended before the world
    // goes.
    for (const std::string& line : lines(world.path("suite.log"))) {
      std::istringstream words(line);
      std::string what, specifier;
      pid_t pid = 0;
      if (words >> what >> specifier >> pid && (what == "started" || what == "deaf") && pid > 0)
        testsupport::endOwnProcess(pid);
    }
  }

  // Waits for the first-launch commands of a launcher on its welcome path.
  bool waitForServiceCommands() {
    return testsupport::waitFor([this] { return lines(world.path("sc.log")).size() >= 2 && marked(); }, kWait);
  }

  // Waits until `launcher` holds the single-instance lock (false when it
  // ends first). The lock is looked at, never taken: a launcher whose guard
  // ran while the test held it would end as a second launcher.
  static bool waitForLock(Launcher& launcher) {
    const std::string lockFile = platform::InstanceLock::pathFor(kLockName);
    const auto holds = [&] { return testsupport::holdsFlock(launcher.pid(), lockFile); };
    return testsupport::waitFor([&] { return holds() || !launcher.running(); }, kWait) && holds();
  }

  testsupport::TempWorld world;
  std::string program;
  int starts = 0;
  std::vector<std::unique_ptr<testsupport::ChildProcess>> ownApps;
};

// The stand-ins' lines that name no start: the calls they received.
std::vector<std::string> callsIn(const std::vector<std::string>& record) {
  std::vector<std::string> calls;
  for (const std::string& line : record) {
    if (line.rfind("started ", 0) != 0 && line.rfind("deaf ", 0) != 0) calls.push_back(line);
  }
  return calls;
}

size_t startsIn(const std::vector<std::string>& record, const std::string& specifier) {
  return static_cast<size_t>(std::count_if(record.begin(), record.end(), [&](const std::string& line) {
    return line.rfind("started " + specifier + " ", 0) == 0;
  }));
}

}  // namespace

TEST_F(LauncherProcessTest, WelcomePathRunsTheFirstLaunchStepAndKeepsRunning) {
  auto first = startLauncher();
  ASSERT_TRUE(waitForServiceCommands());
  EXPECT_EQ(lines(world.path("sc.log")), (std::vector<std::string>{"config ZerinActiveFileMonitor7.0 start= auto",
                                                                   "start ZerinActiveFileMonitor7.0"}));
  EXPECT_TRUE(first->running()) << "the welcome window keeps the launcher running";
  first->signal(SIGTERM);
  EXPECT_TRUE(first->waitForExit().has_value());

  // The next start finds the marker and leaves the service alone.
  auto again = startLauncher({"-noSubLaunch"});
  ASSERT_TRUE(waitForLock(*again));
  again->signal(SIGTERM);
  EXPECT_TRUE(again->waitForExit().has_value());
  EXPECT_EQ(lines(world.path("sc.log")).size(), 2u);
}

TEST_F(LauncherProcessTest, DirectLaunchReachesTheOrganizerOrTheEditorAndEndsWithoutAWindow) {
  installSuite();
  const std::string photo = world.path("home/Summer Day.jpg");
  std::ofstream(photo) << "jpeg";
  struct Case {
    uint32_t choice;
    std::vector<std::string> arguments;
    std::string call;  // what the target records
    std::string target;
    size_t targetStarts;  // its starts so far
  };
  const std::vector<Case> cases = {
      // Not running: started once, and it gets the call once.
      {0, {}, "open('organizeTab')", "tqlorganizer-7.0", 1},
      {1, {"Summer Day.jpg"}, "new_file('full', ['" + photo + "'])", "tqleditor-7.0", 1},
      // Running now: no second process.
      {2, {photo, "not-a-file"}, "new_file('full', ['" + photo + "'])", "tqleditor-7.0", 1},
      {0, {photo}, "import_files(['" + photo + "'])", "tqlorganizer-7.0", 1},
  };
  std::vector<std::string> expectedCalls;
  std::set<std::string> targets;
  for (const auto& c : cases) {
    setStartupApp(c.choice);
    auto launcher = startLauncher(c.arguments);
    EXPECT_EQ(launcher->waitForExit(), 0) << c.choice << launcher->output();
    expectedCalls.push_back(c.call);
    targets.insert(c.target);
    const auto record = suiteRecord(expectedCalls.size() + targets.size());
    EXPECT_EQ(callsIn(record), expectedCalls) << c.choice;
    EXPECT_EQ(startsIn(record, c.target), c.targetStarts) << c.choice;
  }
  EXPECT_FALSE(marked());
  EXPECT_TRUE(lines(world.path("sc.log")).empty());
}

TEST_F(LauncherProcessTest, ARunningOrganizerStartedElsewhereGetsTheCallWithoutASecondProcess) {
  installSuite();
  startSuiteApp("tqlorganizer-7.0");
  setStartupApp(0);
  auto launcher = startLauncher();
  EXPECT_EQ(launcher->waitForExit(), 0) << launcher->output();
  const auto record = suiteRecord(2);
  EXPECT_EQ(callsIn(record), std::vector<std::string>{"open('organizeTab')"});
  EXPECT_EQ(startsIn(record, "tqlorganizer-7.0"), 1u);
}

// The font warm-up thread names itself: under strace, its name shows in the
// trace of every start that makes it. Only a start on its way to the welcome
// window does; a direct launch ends without one.
TEST_F(LauncherProcessTest, TheFontWarmUpRunsOnlyOnTheWayToTheWelcomeWindow) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << strace;
  // Only the organizer is installed: a launch of the editor fails, and the
  // warning leads to the welcome window.
  installSuite({"tqlorganizer-7.0"});
  const std::string photo = world.path("home/Summer Day.jpg");
  std::ofstream(photo) << "jpeg";
  // The leak check stops the world through ptrace, which a traced process
  // cannot do.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asanOptions = std::string(asan ? asan : "") + ":detect_leaks=0";
  struct Case {
    uint32_t choice;
    std::vector<std::string> arguments;
    bool warmUp;
  };
  const std::vector<Case> cases = {
      {0, {}, false},
      {0, {photo}, false},
      {0, {"-noSubLaunch"}, true},
      {2, {}, true},
      // Known only once the command line is read: no such file.
      {2, {"no such picture.jpg"}, true},
      {1, {photo}, true},
  };
  int run = 0;
  for (const auto& c : cases) {
    setStartupApp(c.choice);
    const std::string trace = world.path("trace-" + std::to_string(++run) + ".txt");
    // Every thread of the launcher, none of the programs it starts.
    std::vector<std::string> arguments = {"-f",
                                          "-b",
                                          "execve",
                                          "-q",
                                          "-e",
                                          "trace=prctl",
                                          "-E",
                                          "ASAN_OPTIONS=" + asanOptions,
                                          "-o",
                                          trace,
                                          program + "/tqllauncher"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto launcher = std::make_unique<Launcher>(strace, arguments, world.path("home"),
                                               world.path("launcher-" + std::to_string(++starts) + ".log"));
    ASSERT_TRUE(launcher->started());
    const std::string label = std::to_string(c.choice) + " " + (c.arguments.empty() ? "" : c.arguments[0]);
    if (c.warmUp) {
      EXPECT_TRUE(testsupport::waitFor(
          [&] { return readFile(trace).find("\"FontWarmUp\"") != std::string::npos || !launcher->running(); }, kWait));
      EXPECT_NE(readFile(trace).find("\"FontWarmUp\""), std::string::npos) << label << launcher->output();
      // strace keeps a signal to itself: the launcher, its child, is ended,
      // and strace ends with it.
      pid_t traced = -1;
      const std::string tracer = std::to_string(launcher->pid());
      std::ifstream("/proc/" + tracer + "/task/" + tracer + "/children") >> traced;
      ASSERT_GT(traced, 0) << label;
      ASSERT_TRUE(testsupport::signalChildOf(launcher->pid(), traced, SIGTERM)) << label;
      EXPECT_TRUE(launcher->waitForExit().has_value()) << label;
    } else {
      EXPECT_EQ(launcher->waitForExit(), 0) << label << launcher->output();
      const std::string traced = readFile(trace);
      EXPECT_NE(traced.find("+++ exited with 0 +++"), std::string::npos) << label << traced;
      EXPECT_EQ(traced.find("FontWarmUp"), std::string::npos) << label;
    }
  }
  // Both direct launches reached the organizer.
  EXPECT_EQ(callsIn(suiteRecord(3)).size(), 2u);
}

TEST_F(LauncherProcessTest, NoSubLaunchFirstOpensTheWelcomeWindowWhateverTheChoice) {
  setStartupApp(0);
  auto launcher = startLauncher({"-NoSubLaunch", world.path("home")});
  EXPECT_TRUE(waitForServiceCommands());
  EXPECT_TRUE(launcher->running());
  launcher->signal(SIGTERM);
  EXPECT_TRUE(launcher->waitForExit().has_value());
}

TEST_F(LauncherProcessTest, ASecondLauncherWithoutADisplayEndsWithZeroAndSetsUpNothing) {
  auto first = startLauncher();
  ASSERT_TRUE(waitForServiceCommands());
  ASSERT_TRUE(waitForLock(*first));
  // Were the second one to get past the guard, it would run the first-launch
  // step again and keep its own window open.
  reg::Key marker;
  ASSERT_EQ(
      reg::openKey(reg::Hive::LocalMachine, u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0", reg::KEY_ALL_ACCESS, &marker),
      0);
  ASSERT_EQ(marker.deleteSubKey(u"FirstLaunch"), 0);

  auto second = startLauncher({"-noSubLaunch"});
  EXPECT_EQ(second->waitForExit(), 0) << second->output();
  EXPECT_TRUE(first->running());
  EXPECT_EQ(lines(world.path("sc.log")).size(), 2u);
  EXPECT_FALSE(marked());
}

TEST_F(LauncherProcessTest, ALockLeftByAKilledLauncherDoesNotStopTheNextStart) {
  auto killed = startLauncher();
  ASSERT_TRUE(waitForLock(*killed));
  killed->signal(SIGKILL);
  ASSERT_EQ(killed->waitForExit(), 128 + SIGKILL);
  const std::string lockFile = world.path("runtime/zerin/") + kLockName + ".lock";
  ASSERT_TRUE(fs::exists(lockFile)) << "the killed launcher's lock file is still there";

  auto next = startLauncher({"-noSubLaunch"});
  EXPECT_TRUE(waitForLock(*next)) << next->output();
  auto third = startLauncher({"-noSubLaunch"});
  EXPECT_EQ(third->waitForExit(), 0) << "the new holder keeps others out";
  EXPECT_TRUE(next->running());
}

TEST_F(LauncherProcessTest, ARuntimeFolderOthersCanEnterEndsTheStartAsAFailure) {
  chmod(world.path("runtime").c_str(), 0755);
  auto launcher = startLauncher({"-noSubLaunch"});
  EXPECT_EQ(launcher->waitForExit(), 1);
  EXPECT_NE(launcher->output().find("per-user runtime folder"), std::string::npos) << launcher->output();
  EXPECT_TRUE(lines(world.path("sc.log")).empty()) << "nothing set up";
}

using testsupport::Mount;

size_t countOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A machine hive left half-written by a program killed at its commit, met
// by an ordinary user, who may not roll the write back: the launcher cannot
// read the first-launch marker, and a marker it cannot read is no missing
// one. It says once that the hive needs repair, starts no service-control
// call, and writes nothing to the hive.
TEST_F(LauncherProcessTest, AMachineHiveThatNeedsRepairIsNoFirstLaunch) {
  const std::string strace = "/usr/bin/strace";
  const std::string setpriv = "/usr/bin/setpriv";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the launcher as an ordinary user";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << strace << " to kill a writer at its commit";
  if (access(setpriv.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << setpriv;
  // The machine, set up once by its owner.
  {
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_ALL_ACCESS, &key), 0);
    ASSERT_EQ(key.set(u"FirstLaunch", reg::REG_SZ, nullptr, 0), 0);
  }
  // Killed where its write removes the journal: the step that ends the commit.
  const std::string hive = reg::hiveFile(reg::Hive::LocalMachine);
  const std::string journal = hive + "-journal";
  {
    testsupport::ChildProcess writer;
    ASSERT_TRUE(
        writer.start({strace, "-f", "-o", "/dev/null", "-P", journal, "-e", "inject=unlink,unlinkat:signal=KILL",
                      kBin + "zerin-reg", "set", "machine", "Software\\Zerin\\Faults", "v", "sz", "after"}));
    EXPECT_NE(writer.wait(), 0) << "the writer was killed";
  }
  ASSERT_TRUE(fs::exists(journal)) << "it left its journal behind";
  const std::string hiveBefore = readFile(hive);
  const std::string journalBefore = readFile(journal);

  // The user's own folders are theirs; the machine's stay the owner's.
  ASSERT_EQ(chmod(world.root().c_str(), 0755), 0);
  for (const char* folder : {"home", "config", "data", "runtime", "tmp"}) {
    ASSERT_EQ(chown(world.path(folder).c_str(), 65534, 65534), 0) << folder;
  }
  const std::string scLog = world.path("tmp/sc.log");
  world.set("ZERIN_SC_LOG", scLog);
  Launcher launcher(setpriv, {"--reuid=65534", "--regid=65534", "--clear-groups", program + "/tqllauncher"},
                    world.path("home"), world.path("launcher.log"), true);
  ASSERT_TRUE(launcher.started());
  // The welcome window's player comes after the first-launch step; with no
  // player library installed here, it says so.
  const std::string pastTheStep = "SWF player library not loaded";
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return launcher.output().find(pastTheStep) != std::string::npos || !launcher.running(); }, kWait));
  EXPECT_TRUE(launcher.running()) << launcher.output();
  launcher.signal(SIGTERM);
  EXPECT_TRUE(launcher.waitForExit().has_value());
  // Any service-control call it made has ended, and written its line, once
  // the launcher's output has no writer left.
  ASSERT_TRUE(launcher.waitForDescendants());

  const std::string output = launcher.output();
  EXPECT_FALSE(fs::exists(scLog)) << readFile(scLog);
  EXPECT_EQ(countOf(output, "needs repair"), 1u) << output;
  EXPECT_EQ(countOf(output, "the machine registry " + hive + " was left half-written"), 1u) << output;
  EXPECT_EQ(countOf(output, "machine registry"), 1u) << "nothing else is said of it\n" << output;
  EXPECT_EQ(readFile(hive), hiveBefore) << "nothing written";
  EXPECT_EQ(readFile(journal), journalBefore);
}

// The per-user registry as the user may find it. The launcher and the
// editor it starts take what it gives alike: the ids it still holds, else
// the login session's key, so the picture reaches the editor either way;
// what the store cannot do is said, naming its file.
class PerUserStoreTest : public LauncherProcessTest {
 protected:
  void SetUp() override {
    LauncherProcessTest::SetUp();
    installSuite();
    photo = world.path("home/pic.jpg");
    std::ofstream(photo) << "jpeg";
    hive = reg::hiveFile(reg::Hive::CurrentUser);
    folder = fs::path(hive).parent_path().string();
    ASSERT_TRUE(platform::paths::makeFolders(folder, 0700));
  }

  // Runs `tqllauncher pic.jpg`; its exit code and its output.
  std::pair<std::optional<int>, std::string> launchPicture() {
    auto launcher = startLauncher({photo});
    const auto code = launcher->waitForExit();
    return {code, launcher->output()};
  }

  void expectTheEditorGotThePicture() {
    const auto record = suiteRecord(2);
    EXPECT_EQ(callsIn(record), std::vector<std::string>{"new_file('full', ['" + photo + "'])"});
    EXPECT_EQ(startsIn(record, "tqleditor-7.0"), 1u);
  }

  // With the hive locked throughout, the launch waits once: the launcher its
  // whole wait, and the editor it starts, which writes to the same output,
  // only to the end of the launcher's, not a whole wait of its own again.
  void expectOneWaitForTheWholeLaunch(const std::string& output, int waitMs) {
    const std::string locked = "the per-user registry " + hive + " is locked by another process: ";
    EXPECT_EQ(countOf(output, "tqllauncher: " + locked), 1u) << output;
    EXPECT_EQ(countOf(output, "tqleditor-7.0: " + locked), 1u) << output;
    EXPECT_EQ(countOf(output, "tqllauncher: " + locked + "after waiting " + std::to_string(waitMs) + " ms this run"),
              1u)
        << output;
    EXPECT_EQ(countOf(output, "ms, to the end of the wait that the program which started this one began, this run"), 1u)
        << "the editor's wait ended with the launcher's\n"
        << output;
  }

  std::string photo;
  std::string hive;
  std::string folder;
};

TEST_F(PerUserStoreTest, ADamagedOneStillDeliversThePictureAndIsNamed) {
  std::ofstream(hive) << std::string(24576, '\0');
  const auto [code, output] = launchPicture();
  EXPECT_EQ(code, 0) << output;
  expectTheEditorGotThePicture();
  EXPECT_NE(output.find("the per-user registry " + hive + " is damaged"), std::string::npos) << output;
}

TEST_F(PerUserStoreTest, AReadOnlyOneThatHoldsTheIdsStillDeliversThePicture) {
  setStartupApp(1);
  {
    // The ids as an earlier start made them.
    reg::Key key;
    ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, u"Software\\Zerin\\RAZ", reg::KEY_ALL_ACCESS, &key), 0);
    const std::pair<const char16_t*, const char16_t*> ids[] = {{u"UserID", u"0A1B2C3D"}, {u"MD5ID", u"5EED5EED"}};
    for (const auto& [name, value] : ids) {
      const auto bytes = reg::stringBytes(value);
      ASSERT_EQ(key.set(name, reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
  }
  // Root writes through file modes: a read-only mount stops it too.
  std::unique_ptr<Mount> readOnly;
  if (geteuid() == 0) {
    readOnly = Mount::readOnly(folder);
    ASSERT_TRUE(readOnly) << "cannot mount " << folder << " read-only";
  } else {
    ASSERT_EQ(chmod(hive.c_str(), 0400), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  }
  const auto [code, output] = launchPicture();
  chmod(folder.c_str(), 0700);
  EXPECT_EQ(code, 0) << output;
  expectTheEditorGotThePicture();
  EXPECT_FALSE(fs::exists(world.path("runtime/zerin/message-digest.key"))) << "the stored key signed";
}

TEST_F(PerUserStoreTest, AFullOneStillDeliversThePictureAndIsNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const auto full = Mount::tmpfs(folder, "size=64k,mode=0700");
  ASSERT_TRUE(full) << "cannot mount a tmpfs at " << folder;
  {
    std::ofstream filler(folder + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int i = 0; i < 64 && filler.write(block.data(), block.size()) && filler.flush(); ++i) {
    }
  }
  const auto [code, output] = launchPicture();
  EXPECT_EQ(code, 0) << output;
  expectTheEditorGotThePicture();
  EXPECT_NE(output.find("the per-user registry " + hive + " cannot be written: the disk is full"), std::string::npos)
      << output;
}

// Locked by another process throughout: the start waits once, then goes on
// without it, and the launch still goes through.
TEST_F(PerUserStoreTest, OneLockedByAnotherProcessIsWaitedForOnce) {
  setStartupApp(1);
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", "300");
  testsupport::HiveLockHolder holder(hive);
  ASSERT_TRUE(holder.holding());
  const auto [code, output] = launchPicture();
  EXPECT_EQ(code, 0) << output;
  expectTheEditorGotThePicture();
  expectOneWaitForTheWholeLaunch(output, 300);
}

// A wait longer than the launcher's wait for its outgoing queue (240 x
// 250 ms): an editor that waited as long again would open its mailslot only
// after the launcher had given the launch up. It gives up where the
// launcher's wait ended, so the picture reaches it and the launch ends as
// one that went through.
TEST_F(PerUserStoreTest, AWaitLongerThanTheQueueWaitStillDeliversThePicture) {
  constexpr int kLockWaitMs = 64000;
  setStartupApp(1);
  world.set("ZERIN_REGISTRY_LOCK_WAIT_MS", std::to_string(kLockWaitMs));
  testsupport::HiveLockHolder holder(hive);
  ASSERT_TRUE(holder.holding());
  auto launcher = startLauncher({photo});
  // The limit stops only a launcher that does not end on its own.
  const auto code = launcher->waitForExit(std::chrono::milliseconds(kLockWaitMs) + std::chrono::seconds(40));
  const std::string output = launcher->output();
  EXPECT_EQ(code, 0) << output;
  expectTheEditorGotThePicture();
  expectOneWaitForTheWholeLaunch(output, kLockWaitMs);
}

// With no key to sign with at all (the per-user registry damaged, and no
// usable session key either) the launch cannot be signed: a failed launch,
// with the warning and then the welcome window, and nothing is started.
TEST_F(PerUserStoreTest, ALaunchThatCannotBeSignedIsAFailedLaunch) {
  fs::copy(kBin + "Required", program + "/Required", fs::copy_options::recursive);
  std::ofstream(hive) << std::string(24576, '\0');
  const std::string keyFile = world.path("runtime/zerin/message-digest.key");
  ASSERT_TRUE(platform::paths::makeFolders(keyFile, 0700)) << "a folder where the key belongs";
  auto launcher = startLauncher({photo});
  const std::string warning =
      "Could not launch Zerin Tessarine Quillory 7.0 (Editor). Launching the Welcome application.";
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return launcher->output().find(warning) != std::string::npos || !launcher->running(); }, kWait));
  const std::string output = launcher->output();
  EXPECT_TRUE(launcher->running()) << "the welcome path follows\n" << output;
  EXPECT_NE(output.find(warning), std::string::npos) << output;
  EXPECT_NE(output.find("the message key " + keyFile + " is not a regular file"), std::string::npos) << output;
  EXPECT_NE(output.find("the per-user registry " + hive + " is damaged"), std::string::npos) << output;
  EXPECT_TRUE(suiteRecord().empty()) << "nothing was started";
  launcher->signal(SIGTERM);
  EXPECT_TRUE(launcher->waitForExit().has_value());
}

// A runtime folder too long for the full path of a socket still carries the
// launcher's and the editor's mailslots: the direct launch reaches the editor
// at once.
TEST_F(LauncherProcessTest, ADirectLaunchGoesThroughALongRuntimeFolder) {
  testsupport::FolderOfLength runtime(90);
  ASSERT_EQ(runtime.path().size(), 90u);
  world.set("XDG_RUNTIME_DIR", runtime.path());
  installSuite();
  setStartupApp(1);
  auto launcher = startLauncher();
  EXPECT_EQ(launcher->waitForExit(), 0) << launcher->output();
  const auto record = suiteRecord(2);
  EXPECT_EQ(callsIn(record), std::vector<std::string>{"new_file('full', [])"});
  EXPECT_EQ(startsIn(record, "tqleditor-7.0"), 1u);
}

TEST_F(LauncherProcessTest, AMailslotThatCannotBeMadeEndsTheStartAsAFailure) {
  // A file stands where the user's mailslot folder would be made.
  reg::Key ids;
  ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, u"Software\\Zerin\\RAZ", reg::KEY_ALL_ACCESS, &ids), 0);
  const auto id = reg::stringBytes(u"E2E0");
  ASSERT_EQ(ids.set(u"UserID", reg::REG_SZ, id.data(), static_cast<uint32_t>(id.size())), 0);
  ASSERT_EQ(mkdir(world.path("runtime/zerin").c_str(), 0700), 0);
  std::ofstream(world.path("runtime/zerin/e2e0")) << "not a folder";
  installSuite();
  setStartupApp(1);
  auto launcher = startLauncher();
  EXPECT_EQ(launcher->waitForExit(), 1);
  const std::string output = launcher->output();
  EXPECT_NE(output.find("cannot open the launcher's mailslot"), std::string::npos) << output;
  EXPECT_NE(output.find(world.path("runtime/zerin/e2e0")), std::string::npos) << output;
  EXPECT_TRUE(lines(world.path("suite.log")).empty()) << "nothing sent, nothing started";
}

// The same installation on a private X server: the launchers show real
// windows there, and the test looks at them through its own X connection.
class LauncherDesktopTest : public LauncherProcessTest {
 protected:
  void SetUp() override {
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "needs Xvfb: " << testsupport::XvfbServer::kProgram;
    LauncherProcessTest::SetUp();
    xvfb = std::make_unique<testsupport::XvfbServer>();
    ASSERT_TRUE(xvfb->running()) << xvfb->failure();
    world.set("DISPLAY", xvfb->display());
    world.set("QT_QPA_PLATFORM", "xcb");
    // The keyboard library that Qt's X11 backend loads hands strndup names
    // that have no NUL after their length, which strict string checks take
    // for an overflow. No leak check at exit: on a display the toolkit's
    // accessibility bridge starts its bus client's thread, whose thread data
    // the thread frees only as it ends, which can be after the check has
    // looked (a launcher closed during its start shows it). The same launcher
    // paths run with the leak check offscreen, in the tests above.
    world.set("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=0:strict_string_checks=0:detect_stack_use_after_return=1");
    x = std::make_unique<testsupport::XClient>(xvfb->display());
    ASSERT_TRUE(x->ok());
  }

  // The shown top-level windows of `launcher` titled `title`; waits for
  // the first one to appear.
  xcb_window_t waitForWindow(Launcher& launcher, const std::string& title, std::chrono::milliseconds timeout = kWait) {
    xcb_window_t found = XCB_NONE;
    testsupport::waitFor(
        [&] {
          const auto windows = x->windowsOf(
              launcher.pid(), [&](xcb_window_t w) { return x->viewable(w) && x->text(w, "_NET_WM_NAME") == title; });
          if (!windows.empty()) found = windows.front();
          return found != XCB_NONE || !launcher.running();
        },
        timeout);
    return found;
  }

  std::unique_ptr<testsupport::XvfbServer> xvfb;
  std::unique_ptr<testsupport::XClient> x;
};

TEST_F(LauncherDesktopTest, TheSecondLauncherBringsTheFirstsWindowToTheFront) {
  auto first = startLauncher();
  const xcb_window_t window = waitForWindow(*first, kCaption);
  ASSERT_NE(window, XCB_NONE) << first->output();
  EXPECT_EQ(x->text(window, "WM_CLASS"), std::string("tqllauncher\0tqllauncher\0", 24));
  const auto motif = x->cardinals(window, "_MOTIF_WM_HINTS");
  ASSERT_GE(motif.size(), 3u);
  EXPECT_TRUE(motif[0] & 2) << "decorations are given";
  EXPECT_EQ(motif[2], 0u) << "and there are none: frameless";
  EXPECT_FALSE(x->cardinals(window, "_NET_WM_ICON").empty()) << "the icon";

  // Other programs' windows with the same title on top of it, one shown and
  // one minimised.
  const xcb_window_t foreign = x->createWindow(kCaption, "viewer", "Viewer");
  const xcb_window_t foreignMinimised = x->createWindow(kCaption, "viewer", "Viewer");
  x->minimise(foreignMinimised);
  ASSERT_TRUE(x->above(foreign, window));
  x->forgetActivationRequests();

  auto second = startLauncher();
  EXPECT_EQ(second->waitForExit(), 0) << second->output();
  EXPECT_TRUE(testsupport::waitFor([&] { return x->above(window, foreign) && x->activationRequested(window); }));
  EXPECT_EQ(x->activationRequests(), std::vector<xcb_window_t>{window});
  EXPECT_TRUE(x->viewable(foreign));
  EXPECT_FALSE(x->viewable(foreignMinimised));

  // Minimised, it is restored.
  x->minimise(window);
  x->raise(foreign);
  x->forgetActivationRequests();
  auto third = startLauncher({"-noSubLaunch"});
  EXPECT_EQ(third->waitForExit(), 0) << third->output();
  EXPECT_TRUE(testsupport::waitFor([&] { return x->viewable(window) && x->above(window, foreign); }));
  EXPECT_EQ(x->activationRequests(), std::vector<xcb_window_t>{window});
  EXPECT_FALSE(x->viewable(foreignMinimised));
  EXPECT_TRUE(first->running());
  EXPECT_TRUE(x->windowsOf(second->pid()).empty() && x->windowsOf(third->pid()).empty());
}

// The service's start follows the end of its configuration, which can take
// long: the welcome window waits for neither, and the start still comes when
// the launcher has ended before the configuration did.
TEST_F(LauncherDesktopTest, TheServiceStartFollowsASlowConfigurationThatTheWindowDoesNotWaitFor) {
  const std::string configured = world.path("configured");
  world.set("ZERIN_SC_HOLD_CONFIG", configured);
  auto launcher = startLauncher();
  ASSERT_NE(waitForWindow(*launcher, kCaption), XCB_NONE) << launcher->output();
  EXPECT_TRUE(lines(world.path("sc.log")).empty()) << "the window is up while the configuration runs";
  launcher->signal(SIGTERM);
  EXPECT_TRUE(launcher->waitForExit().has_value());

  std::ofstream(configured).close();
  ASSERT_TRUE(waitForServiceCommands());
  EXPECT_EQ(lines(world.path("sc.log")), (std::vector<std::string>{"config ZerinActiveFileMonitor7.0 start= auto",
                                                                   "start ZerinActiveFileMonitor7.0"}));
  // The helper that ran them, detached from the launcher, ends with the start.
  const std::string own = std::getenv(testsupport::kTestOwnerVariable);
  EXPECT_TRUE(testsupport::waitFor(
      [&] {
        const auto left = testsupport::markedProcesses(own);
        return std::none_of(left.begin(), left.end(), [](const testsupport::MarkedProcess& process) {
          return process.command.find("zerin-sc") != std::string::npos;
        });
      },
      kWait));
}

// A program on a display looks for the session bus (the toolkit's
// accessibility bridge does). In a test's world the bus address leads
// nowhere: the look fails at once, and the bus library never forks a
// launcher for a bus, which in a sanitized, threaded program could hang in
// the fork and keep the window from showing.
TEST_F(LauncherDesktopTest, TheWelcomePathLooksForTheWorldsSessionBusAndStartsNone) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "needs " << strace;
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string trace = world.path("trace.txt");
  const std::string noBus = world.path("no-session-bus");
  auto launcher = std::make_unique<Launcher>(
      strace,
      std::vector<std::string>{"-f", "-q", "-e", "trace=execve,connect", "-E",
                               // The leak check stops the world through
                               // ptrace, which a traced process cannot do.
                               std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0", "-o", trace,
                               program + "/tqllauncher", "-noSubLaunch"},
      world.path("home"), world.path("launcher.log"));
  ASSERT_TRUE(launcher->started());
  // Either the bus at the world's address is asked for, or a launcher for
  // one is started.
  ASSERT_TRUE(testsupport::waitFor(
      [&] {
        const std::string traced = readFile(trace);
        return traced.find(noBus) != std::string::npos || traced.find("dbus-launch") != std::string::npos ||
               !launcher->running();
      },
      kWait))
      << launcher->output();
  const std::string traced = readFile(trace);
  EXPECT_NE(traced.find("sun_path=\"" + noBus + "\""), std::string::npos) << traced;
  EXPECT_EQ(traced.find("dbus-launch"), std::string::npos) << traced;
}

TEST_F(LauncherDesktopTest, AMissingSkinImageShowsTheMissingFilesBoxAndStartsNothingElse) {
  ASSERT_TRUE(fs::remove(program + "/Assets/bitmaps/common/Qy_DialogClose_DN.png"));
  auto launcher = startLauncher();
  const xcb_window_t box = waitForWindow(*launcher, "Zerin Tessarine Quillory");
  ASSERT_NE(box, XCB_NONE) << launcher->output();
  EXPECT_EQ(x->windowsOf(launcher->pid(), [&](xcb_window_t w) { return x->viewable(w); }),
            std::vector<xcb_window_t>{box})
      << "the box is all there is";
  EXPECT_FALSE(fs::exists(world.path("runtime/zerin/") + kLockName + ".lock")) << "no guard";

  x->requestClose(box);
  EXPECT_EQ(launcher->waitForExit(), 0);
  EXPECT_NE(launcher->output().find("Image file not found: common/Qy_DialogClose_DN.png"), std::string::npos)
      << launcher->output();
  EXPECT_TRUE(lines(world.path("sc.log")).empty());
  EXPECT_FALSE(marked());
}

// A named pipe in the place of the locale's dictionary is refused at once:
// the built-in box in the locale's language says files are missing, and the
// start goes on with the default texts. (Waiting on the pipe, the launcher
// would show nothing at all.)
TEST_F(LauncherDesktopTest, ANamedPipeAtTheDictionaryIsRefusedAndTheStartGoesOn) {
  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Hive::LocalMachine, u"Software\\Zerin\\Tessarine Quillory\\7.0\\Organizer",
                           reg::KEY_ALL_ACCESS, &key),
            0);
  const auto german = reg::stringBytes(u"de_de");
  ASSERT_EQ(key.set(u"Locale", reg::REG_SZ, german.data(), static_cast<uint32_t>(german.size())), 0);
  key.close();
  fs::create_directories(program + "/Assets/locale/de_de");
  const std::string pipe = program + "/Assets/locale/de_de/loquary.dct";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  auto launcher = startLauncher({"-noSubLaunch"});
  const xcb_window_t box = waitForWindow(*launcher, "Interner Fehler");
  ASSERT_NE(box, XCB_NONE) << launcher->output();
  x->requestClose(box);
  EXPECT_NE(waitForWindow(*launcher, kCaption), XCB_NONE) << launcher->output();
  launcher->signal(SIGTERM);
  EXPECT_TRUE(launcher->waitForExit().has_value());
  EXPECT_NE(launcher->output().find("dictionary not loaded: " + pipe + ": a named pipe, not a regular file"),
            std::string::npos)
      << launcher->output();
}

// A direct launch that reaches nobody is a failed launch: the warning, then
// the welcome window, whichever way the message was lost.
class FailedDirectLaunchTest : public LauncherDesktopTest {
 protected:
  // The launcher may first wait its whole 60 s for the queue.
  void expectWarningThenWelcomeWindow() {
    fs::copy(kBin + "Required", program + "/Required", fs::copy_options::recursive);
    setStartupApp(1);
    auto launcher = startLauncher();
    const xcb_window_t box = waitForWindow(*launcher, "Error Launching Application", std::chrono::seconds(100));
    ASSERT_NE(box, XCB_NONE) << launcher->output();
    EXPECT_NE(launcher->output().find("Could not launch Zerin Tessarine Quillory 7.0 (Editor). Launching the Welcome "
                                      "application."),
              std::string::npos)
        << launcher->output();
    EXPECT_TRUE(callsIn(suiteRecord()).empty());
    x->requestClose(box);
    EXPECT_NE(waitForWindow(*launcher, kCaption), XCB_NONE) << launcher->output();
    EXPECT_TRUE(launcher->running());
    launcher->signal(SIGTERM);
    EXPECT_TRUE(launcher->waitForExit().has_value());
  }
};

TEST_F(FailedDirectLaunchTest, TheEditorIsNotInstalled) {
  installSuite({"tqlorganizer-7.0"});
  expectWarningThenWelcomeWindow();
}

// Started, but it never opens its mailslot: the wait ends after 240 x
// 250 ms with the message still queued.
TEST_F(FailedDirectLaunchTest, TheEditorNeverReadsItsMailslot) {
  installSuite({"tqleditor-7.0"});
  world.set("ZERIN_SUITEAPP_DEAF", "1");
  expectWarningThenWelcomeWindow();
  const auto record = suiteRecord();
  ASSERT_EQ(record.size(), 1u);
  EXPECT_EQ(record[0].rfind("deaf tqleditor-7.0 ", 0), 0u) << "started once";
}

// The stand-in movies with their player and the content library beside the
// launcher, and the suite installed as the stand-in suite application: the
// whole welcome road on a private X server, driven by the pointer.
class WelcomeScreenDesktopTest : public LauncherDesktopTest {
 protected:
  void SetUp() override {
    LauncherDesktopTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    pointer = std::make_unique<testsupport::XPointer>(*x);
    ASSERT_TRUE(pointer->available()) << "the X server has no XTest extension";
    fs::copy(kBin + "Required", program + "/Required", fs::copy_options::recursive);
    installSuite();
    world.set("ZERIN_MIRPLAY_LOG", world.path("player.log"));
    fs::create_directories(world.path("catalogue"));
    std::ofstream(world.path("catalogue/catalogue.txt")) << "client-id TQL-TEST\nservices 1\n";
    world.set("ZERIN_KVD_CATALOGUE", world.path("catalogue"));
  }

  bool playerLogHas(const std::string& text) {
    const auto log = lines(world.path("player.log"));
    return std::any_of(log.begin(), log.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  }

  // Clicks at (x, y) of the window.
  void clickAt(xcb_window_t window, int x, int y) {
    const auto corner = this->x->rootPosition(window);
    ASSERT_TRUE(corner.has_value());
    pointer->click(corner->first + x, corner->second + y);
  }

  std::unique_ptr<testsupport::XPointer> pointer;
};

TEST_F(WelcomeScreenDesktopTest, AClickOnTheMoviesEditButtonStartsTheEditorWithANewFileAndEndsTheLauncher) {
  auto launcher = startLauncher();
  const xcb_window_t window = waitForWindow(*launcher, kCaption);
  ASSERT_NE(window, XCB_NONE) << launcher->output();
  // The movie has had its start-up calls (the launch buttons' texts among them).
  ASSERT_TRUE(testsupport::waitFor(
      [&] { return playerLogHas("WelcomScreenHost_setLaunchButtonStrings") || !launcher->running(); }, kWait));
  ASSERT_TRUE(launcher->running()) << launcher->output();
  ASSERT_TRUE(suiteRecord().empty()) << "nothing started yet";

  // The Edit button of the stand-in movie: 200x46 at (24, 174).
  clickAt(window, 24 + 100, 174 + 23);
  EXPECT_EQ(launcher->waitForExit(), 0) << launcher->output();
  EXPECT_TRUE(playerLogHas("<invoke name=\"WelcomeScreen_RequestEditor\"")) << "the click reached the movie's button";

  // The editor, started once through the registry, got the call once; no
  // other application was started.
  const auto record = suiteRecord(2);
  EXPECT_EQ(callsIn(record), std::vector<std::string>{"new_file('full')"});
  EXPECT_EQ(startsIn(record, "tqleditor-7.0"), 1u);
  EXPECT_EQ(record.size(), 2u) << launcher->output();
}

// A close from the window manager ends the launcher at whatever point of its
// start it comes: the moment the window is mapped, or while the launcher is
// held (stopped by the stand-in player) in one of the welcome screen's
// start-up calls, so that the close is the next thing it hears. Without a pod
// player, the update notice the start scheduled must not take the close's
// place.
struct CloseCase {
  const char* label;
  bool contentServices;
  // Where the stand-in player holds the launcher: ZERIN_MIRPLAY_STOP_AT (a
  // call, before it is carried out) or ZERIN_MIRPLAY_STOP_AFTER (a movie's
  // call, once the launcher has answered it); none: the moment of mapping.
  const char* stop;
  const char* function;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.label; }

class CloseDuringStartUpTest : public WelcomeScreenDesktopTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringStartUpTest, EndsTheLauncher) {
  const CloseCase& c = GetParam();
  if (!c.contentServices) std::ofstream(world.path("catalogue/catalogue.txt")) << "client-id TQL-TEST\nservices 0\n";
  if (c.stop) world.set(c.stop, c.function);
  auto launcher = startLauncher();
  const pid_t pid = launcher->pid();
  const auto ours = [&](xcb_window_t w) {
    const auto owner = x->cardinals(w, "_NET_WM_PID");
    return owner.size() == 1 && owner[0] == static_cast<uint32_t>(pid) && x->text(w, "_NET_WM_NAME") == kCaption;
  };
  xcb_window_t window = XCB_NONE;
  if (c.stop) {
    ASSERT_TRUE(
        testsupport::waitFor([&] { return testsupport::processState(pid) == 'T' || !launcher->running(); }, kWait));
    ASSERT_TRUE(launcher->running()) << launcher->output();
    const auto windows = x->windowsOf(pid, ours);
    ASSERT_EQ(windows.size(), 1u) << "the window is up";
    window = windows.front();
  } else {
    window = x->waitForMapped(ours);
  }
  ASSERT_NE(window, XCB_NONE) << launcher->output();
  x->requestClose(window);
  if (c.stop) kill(pid, SIGCONT);
  EXPECT_EQ(launcher->waitForExit(), 0) << launcher->output();
}

constexpr const char* kStopAt = "ZERIN_MIRPLAY_STOP_AT";
constexpr const char* kStopAfter = "ZERIN_MIRPLAY_STOP_AFTER";

INSTANTIATE_TEST_SUITE_P(
    Welcome, CloseDuringStartUpTest,
    ::testing::Values(
        CloseCase{"AtMapping", true, nullptr, nullptr},
        CloseCase{"AfterShowWindow", true, kStopAfter, "WelcomeScreen_ContainerShowWindow"},
        CloseCase{"AfterShowWindowWithoutPods", false, kStopAfter, "WelcomeScreen_ContainerShowWindow"},
        CloseCase{"AtPodPlayerCreated", true, kStopAt, "PodPlayer_Created"},
        CloseCase{"AtClientId", true, kStopAt, "setClientId"},
        CloseCase{"AtAccountInfo", true, kStopAt, "WelcomScreenHost_setAccountInfo"},
        CloseCase{"AtLocaleString", true, kStopAt, "WelcomScreenHost_setLocaleString"},
        CloseCase{"AtStartupAppStrings", true, kStopAt, "WelcomScreenHost_setStartupAppStrings"},
        CloseCase{"AtStartupApp", true, kStopAt, "WelcomScreenHost_setStartupApp"},
        CloseCase{"AtLaunchButtonStrings", true, kStopAt, "WelcomScreenHost_setLaunchButtonStrings"},
        CloseCase{"AtMiniWelcomeScreenStrings", true, kStopAt, "WelcomScreenHost_setMiniWelcomeScreenStrings"},
        CloseCase{"AtDynamicContentFileList", true, kStopAt, "WelcomScreenHost_setDynamicContentFileList"},
        CloseCase{"AtPodModel", true, kStopAt, "dynamicPodContainer_initModel"},
        CloseCase{"AtPodData", true, kStopAt, "WelcomScreenHost_setPodData"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.label); });
