/*
 * Tests platform::process: starting a program by absolute path or a list of calls in turn, exit
 * codes, liveness, and what /proc shows of an ended process. It also tests Windows-style
 * command-line splitting, the web-address filter and openUrl. Most tests start PROCESS_PROBE,
 * which writes its folder, arguments, open descriptors and session to the file PROBE_OUT names.
 * The fixture points that variable at probe.txt, and report() reads the file once it appears. Each
 * test owns a TempWorld, so the settings and files one test makes do not reach another.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process_posix.h"
#include "support/child_process.h"
#include "support/temp_world.h"

namespace proc = platform::process;

namespace {

// This bound applies to every wait on a child, so a child that hangs fails the test instead of
// stalling it.
constexpr int kWaitMs = 30000;

// Polls every 20 ms until the file opens and returns its whole text, or "" after kWaitMs. The
// probe writes a .tmp file and renames it, so a file that opens is already complete.
std::string readWhenThere(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(path);
    if (in) {
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { world.set("PROBE_OUT", world.path("probe.txt")); }
  std::string report() { return readWhenThere(world.path("probe.txt")); }
  testsupport::TempWorld world;
};

}  // namespace

// The report shows each argument arriving byte for byte, quotes and shell signs included, and the
// working folder being the one given. It also shows that only descriptors 0, 1 and 2 are open and
// that the child leads its own session.
TEST_F(ProcessTest, StartsByPathWithArgumentsInTheWorkingFolderAndItsOwnSession) {
  // A descriptor of ours without close-on-exec must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  // At 3 or above, this descriptor would appear in the probe's fds list if it reached the child.
  ASSERT_GE(leaked, 3);
  const pid_t pid = proc::start(PROCESS_PROBE, {"two words", "it's \"quoted\"", "", "$HOME;|x"}, world.path("home"));
  // The descriptor is closed only after start, so it was open while the child was made.
  close(leaked);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(proc::waitForExit(pid, kWaitMs), 0);
  EXPECT_EQ(report(), "cwd=" + world.path("home") +
                          "\narg=two words\narg=it's \"quoted\"\narg=\narg=$HOME;|x\nfds=0,1,2,\nown_session=1\n");
}

// start refuses anything but an absolute path to an executable regular file, and it refuses a
// working folder that does not exist. Each refusal returns -1 and starts nothing.
TEST_F(ProcessTest, RefusesWhatCannotBeStarted) {
  struct Case {
    const char* why;
    std::string program;
    std::string folder;
  };
  const std::string script = world.path("not-executable");
  std::ofstream(script) << "#!/bin/sh\n";
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"relative path", "process_probe", ""},
      {"bare name found on PATH", "true", ""},
      {"missing file", world.path("nothing-here"), ""},
      {"not executable", script, ""},
      {"folder", world.path("home"), ""},
      {"missing working folder", PROCESS_PROBE, world.path("no-folder")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proc::start(c.program, {}, c.folder), -1) << c.why;
    // startInTurn takes no folder, so only the cases without one apply; {{}, {}} is two calls with
    // no arguments.
    if (c.folder.empty()) {
      EXPECT_EQ(proc::startInTurn(c.program, {{}, {}}), -1) << c.why << ", in turn";
    }
  }
  // An empty list of calls is refused as well.
  EXPECT_EQ(proc::startInTurn(PROCESS_PROBE, {}), -1) << "no calls";
}

// The first call is held until the test lets it end; each later one starts
// only once the one before has ended, whatever its result. The caller never
// waits, and the calls start as `start` starts a program.
TEST_F(ProcessTest, StartInTurnRunsEachCallOnceTheOneBeforeHasEnded) {
  const std::string release = world.path("release");
  const std::string log = world.path("calls.log");
  world.set("PROBE_LOG", log);
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  // The id returned is the helper that runs the calls. It exits with the last call's code, so
  // "third", which has no --exit, gives 0 even though the calls before it end with 3 and 4.
  const proc::Id helper = proc::startInTurn(
      PROCESS_PROBE, {{"first", "--wait-for=" + release, "--exit=3"}, {"second", "--exit=4"}, {"third"}});
  close(leaked);
  ASSERT_GT(helper, 0);
  // The first call writes probe.txt before it blocks on release. It appends to the log only after
  // the wait, so the log is still absent here.
  EXPECT_NE(report().find("arg=first\n"), std::string::npos) << "the first has begun";
  EXPECT_FALSE(std::ifstream(log)) << "and nothing came after it while it runs";

  // Creating the release file ends the first call's --wait-for loop.
  std::ofstream(release).close();
  EXPECT_EQ(proc::waitForExit(helper, kWaitMs), 0) << "the helper ends as the last call";
  std::stringstream calls;
  calls << std::ifstream(log).rdbuf();
  EXPECT_EQ(calls.str(), "first --wait-for=" + release + " --exit=3\nsecond --exit=4\nthird\n");
  // Each call rewrites probe.txt, so this is the third call's report. Its folder is the test's
  // current folder because startInTurn is given none, and the leaked descriptor is again absent.
  EXPECT_EQ(report(), "cwd=" + std::filesystem::current_path().string() + "\narg=third\nfds=0,1,2,\nown_session=1\n");
}

// waitForExit gives the exit code, nullopt on timeout or for a child already collected, and 128 +
// signal for a killed child: SIGKILL, which is 9, gives 137.
TEST_F(ProcessTest, ExitCodesAndLiveness) {
  const pid_t quick = proc::start(PROCESS_PROBE, {"--exit=7"});
  ASSERT_GT(quick, 0);
  EXPECT_EQ(proc::waitForExit(quick, kWaitMs), 7);
  EXPECT_FALSE(proc::isAlive(quick));
  EXPECT_EQ(proc::waitForExit(quick, 10), std::nullopt) << "asked for once";

  const pid_t slow = proc::start(PROCESS_PROBE, {"--sleep-ms=60000"});
  ASSERT_GT(slow, 0);
  EXPECT_TRUE(proc::isAlive(slow));
  EXPECT_EQ(proc::waitForExit(slow, 50), std::nullopt);
  kill(slow, SIGKILL);
  EXPECT_EQ(proc::waitForExit(slow, kWaitMs), 128 + SIGKILL);
  EXPECT_FALSE(proc::isAlive(slow));

  // isAlive also answers for a process that is not this one's child. Zero and -1 name no single
  // process and count as not alive.
  EXPECT_TRUE(proc::isAlive(getpid())) << "a process that is not our child";
  EXPECT_FALSE(proc::isAlive(0));
  EXPECT_FALSE(proc::isAlive(-1));
}

TEST_F(ProcessTest, AnEndedChildIsCollectedByLivenessChecks) {
  const pid_t pid = proc::start(PROCESS_PROBE, {});
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Only isAlive is called here, so the collection checked below can come from nothing else.
  while (proc::isAlive(pid) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(proc::isAlive(pid));
  // Collected: no zombie is left behind, and the number is no child's now.
  siginfo_t info{};
  // WNOHANG with WNOWAIT only looks at the child. ECHILD shows that the pid is no longer a child
  // of this process.
  EXPECT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), -1);
  EXPECT_EQ(errno, ECHILD);
}

// What /proc says of a process that kill() has just found. One that ended
// and was collected in between has no entry left: that is an end too, but
// for a process kill() could not signal, which may be another user's that
// /proc hides.
TEST_F(ProcessTest, ProcShowsAProcessWhoseEntryIsGoneAsEnded) {
  // The sleeper is started and collected through testsupport::ChildProcess, so the test decides
  // when it becomes a zombie and when it is reaped.
  testsupport::ChildProcess sleeper;
  ASSERT_TRUE(sleeper.start({"/bin/sleep", "1000"}));
  const pid_t pid = sleeper.pid();
  EXPECT_FALSE(proc::procShowsEnded(pid, true)) << "running";

  kill(pid, SIGKILL);
  siginfo_t info{};
  // WNOWAIT waits for the end but leaves the zombie in place, so its /proc entry remains.
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);
  EXPECT_TRUE(proc::procShowsEnded(pid, true)) << "a zombie";

  ASSERT_EQ(sleeper.finish(), 128 + SIGKILL);
  EXPECT_TRUE(proc::procShowsEnded(pid, true)) << "collected";
  EXPECT_FALSE(proc::procShowsEnded(pid, false)) << "maybe hidden";
}

// Outside quotes, whitespace separates arguments, and a quote switches quoting on or off. Before a
// quote, 2n backslashes give n backslashes and the quote toggles, while 2n+1 give n and a literal
// quote; elsewhere backslashes are kept. Inside quotes, "" gives one quote. For example, a\\\"b
// gives a\"b. The first argument is read by its own rule: unquoted, it runs to the next whitespace
// with backslashes and quotes kept.
TEST(CommandLineSplit, FollowsTheWindowsRules) {
  struct Case {
    std::u16string line;
    std::vector<std::u16string> args;
  };
  const std::vector<Case> cases = {
      {u"", {}},
      {u"   ", {}},
      {u"prog", {u"prog"}},
      {u"prog a b\tc", {u"prog", u"a", u"b", u"c"}},
      {u"prog  a   b  ", {u"prog", u"a", u"b"}},
      {u"\"C:\\Program Files\\x.exe\" -f", {u"C:\\Program Files\\x.exe", u"-f"}},
      {u"C:\\dir\\\"odd -x", {u"C:\\dir\\\"odd", u"-x"}},
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"\"", {u"p", u""}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p a\\\\b", {u"p", u"a\\\\b"}},
      {u"p a\\\"b", {u"p", u"a\"b"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},
      {u"p \"a\\\\\" b", {u"p", u"a\\", u"b"}},
      {u"p \"a\"\"b\"", {u"p", u"a\"b"}},
      {u"p \"a \"\" b\"", {u"p", u"a \" b"}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"p C:\\path\\file.jpg", {u"p", u"C:\\path\\file.jpg"}},
      {u"p -specifier tqleditor-7.0 -nostartupscreen", {u"p", u"-specifier", u"tqleditor-7.0", u"-nostartupscreen"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(proc::splitCommandLine(std::u16string_view(c.line)), c.args) << std::string(c.line.begin(), c.line.end());
  }
  // The narrow form passes other bytes through unchanged.
  EXPECT_EQ(proc::splitCommandLine(std::string_view("p \"caf\xC3\xA9 x\" y")),
            (std::vector<std::string>{"p", "caf\xC3\xA9 x", "y"}));
}

// Only http or https, in any letter case, followed by a host pass. Addresses with a space or
// newline fail, as do other schemes and anything with text before the scheme.
TEST(WebAddress, OnlyHttpAndHttpsPass) {
  struct Case {
    const char* url;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"http://example.com/", true},
      {"https://example.com/a?b=c#d", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"http://", false},
      {"https:///path", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {"/usr/bin/xterm", false},
      {"-e http://example.com", false},
      {"http://example.com/a b", false},
      {"http://example.com/\n--x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(proc::isWebAddress(c.url), c.ok) << c.url;
}

// ZERIN_URL_OPENER names the program to start. For a refused address, probe.txt never appears,
// which shows that nothing was started. An opener that does not exist makes openUrl return false.
TEST_F(ProcessTest, OpenUrlHandsTheAddressToTheOpenerAsOneArgument) {
  world.set("ZERIN_URL_OPENER", PROCESS_PROBE);
  EXPECT_FALSE(proc::openUrl("file:///etc/passwd"));
  EXPECT_FALSE(proc::openUrl("https://example.com/a b"));
  struct stat st {};
  EXPECT_NE(stat(world.path("probe.txt").c_str(), &st), 0) << "nothing started for refused addresses";

  ASSERT_TRUE(proc::openUrl("https://example.com/go?a=1&b='2';x"));
  const std::string text = report();
  // The surrounding "\narg=" and "\nfds=" make the match a whole single argument and the last one:
  // the &, ' and ; did not split the address.
  EXPECT_NE(text.find("\narg=https://example.com/go?a=1&b='2';x\nfds="), std::string::npos) << text;

  world.set("ZERIN_URL_OPENER", world.path("no-opener"));
  EXPECT_FALSE(proc::openUrl("https://example.com/"));
}
