/*
 * Tests the platform layer beneath the endpoints. It covers the user and digest ids kept in the
 * per-user registry, keyed digests and hex text, quoting and splitting of command lines, launching
 * executables and web addresses, process liveness, the bring-to-front hook, and shortcuts, file
 * checks and libraries. The helpers at the top read files, write shell scripts and read or write
 * registry values directly, so the tests check what the code stored, not only its getters.
 * IdStoreTest clears supplied ids and shuts the platform down in SetUp, so the first id getter in
 * each test reads the store. Waits on other processes give up after 30 seconds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "platform/registry.h"
#include "support/child_process.h"
#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/system/bring_to_front.h"
#include "vorteltalk/system/command_line.h"
#include "vorteltalk/system/digest.h"
#include "vorteltalk/system/files.h"
#include "vorteltalk/system/hex_text.h"
#include "vorteltalk/system/ids.h"
#include "vorteltalk/system/launch.h"
#include "vorteltalk/system/library.h"
#include "vorteltalk/vt_fixture.h"

namespace {

namespace reg = platform::registry;
using QvObjects::QoString;

// A missing file gives an empty string, because the failed stream makes the two iterators meet at
// once.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes a shell script and makes it executable for everyone (0755), so launchApplication and the
// URL opener can run it.
void writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  chmod(path.c_str(), 0755);
}

// Waits for a file written by another process to hold at least `lines` lines.
std::string waitForLines(const std::string& path, size_t lines) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string text;
  while (std::chrono::steady_clock::now() < limit) {
    text = readFile(path);
    // Counts newlines until enough have arrived. After the limit it returns the partial text, so
    // the failing expectation shows what was written.
    if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

// An id is 16 to 32 characters of digits and capital A to F, which fits 16 bytes written with one
// or two digits each. Lower-case hex fails.
bool isIdText(const std::string& id) {
  if (id.size() < 16 || id.size() > 32) return false;
  for (char c : id) {
    if (!std::isdigit(static_cast<unsigned char>(c)) && (c < 'A' || c > 'F')) return false;
  }
  return true;
}

// The ids straight from the registry.
std::string storedId(const char* value) {
  // Returns "" when the key or the value is absent, so a test can compare with "" for a value that
  // was never stored.
  reg::Key key;
  if (reg::openKey(reg::Hive::CurrentUser, std::string_view(QvObjects::kIdKeyPath), reg::KEY_READ, &key) != 0)
    return "";
  reg::Value v;
  if (key.read(std::string_view(value), &v) != 0) return "";
  return QoString(reg::textOf(v.data).c_str(), -1).c_str();
}

// Creates the key if needed and writes the text as REG_SZ UTF-16 bytes. An ASSERT failure here
// leaves only this helper, not the calling test.
void storeId(const char* value, const std::string& text) {
  reg::Key key;
  ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, std::string_view(QvObjects::kIdKeyPath), reg::KEY_ALL_ACCESS, &key),
            0);
  const auto bytes = reg::stringBytes(reg::utf16FromUtf8(text));
  ASSERT_EQ(key.set(std::string_view(value), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
}

// The ids come from the per-user registry here, not from the fixture.
class IdStoreTest : public vttest::VtTest {
 protected:
  // Without these two calls, the fixture's supplied ids or a cached value would answer the getters
  // instead of the registry.
  void SetUp() override {
    VtTest::SetUp();
    QvObjects::clearSuppliedPlatformIds();
    QvObjects::shutdownPlatform();
  }
};

// The first init makes two different ids and stores them as UserID and MD5ID. After a shutdown, a
// second init reads the same values back rather than making new ones.
TEST_F(IdStoreTest, FirstStartMakesBothIdsAndLaterStartsReadThem) {
  ASSERT_TRUE(QvObjects::initPlatformIds());
  const std::string user = QvObjects::getUserId().c_str();
  const std::string digest = QvObjects::getDigestId().c_str();
  EXPECT_TRUE(isIdText(user)) << user;
  EXPECT_TRUE(isIdText(digest)) << digest;
  EXPECT_NE(user, digest);
  EXPECT_EQ(storedId("UserID"), user);
  EXPECT_EQ(storedId("MD5ID"), digest);
  QvObjects::shutdownPlatform();
  QvObjects::initPlatformIds();
  EXPECT_EQ(QvObjects::getUserId().c_str(), user);
  EXPECT_EQ(QvObjects::getDigestId().c_str(), digest);
}

// Only the absent MD5ID is made. The present UserID is kept as written, even though it is shorter
// than a made id.
TEST_F(IdStoreTest, AMissingValueIsMadeAndThePresentOneKept) {
  storeId("UserID", "0A1B2C");
  QvObjects::initPlatformIds();
  EXPECT_STREQ(QvObjects::getUserId().c_str(), "0A1B2C");
  EXPECT_TRUE(isIdText(QvObjects::getDigestId().c_str()));
  EXPECT_EQ(storedId("UserID"), "0A1B2C");
  EXPECT_EQ(storedId("MD5ID"), QvObjects::getDigestId().c_str());
}

// A stored id of up to 40 characters is read once and kept for the run, so the later "CAFE" is not
// seen. A 41-character id is still returned once but is not kept, so the next call reads "CAFE".
TEST_F(IdStoreTest, OnlyIdsOfOneToFortyCharactersAreKept) {
  struct Case {
    std::string first;
    bool cached;
  };
  const Case cases[] = {
      {std::string(40, 'A'), true},
      {std::string(41, 'B'), false},
  };
  for (const Case& c : cases) {
    QvObjects::shutdownPlatform();
    storeId("UserID", c.first);
    EXPECT_EQ(QvObjects::getUserId().c_str(), c.first);
    storeId("UserID", "CAFE");
    EXPECT_EQ(std::string(QvObjects::getUserId().c_str()), c.cached ? c.first : "CAFE") << c.first.size();
  }
}

// A store that gives no ids leaves the user id empty (the mailslots then lie
// in the folder for processes without an id) and signs with the login
// session's key, which every process of the user finds alike. The run keeps
// to both, since its mailslots cannot move; the next run tries the store
// again.
TEST_F(IdStoreTest, AStoreThatGivesNoIdsSignsWithTheSessionKeyForTheRun) {
  const std::string hive = reg::hiveFile(reg::Hive::CurrentUser);
  struct Case {
    const char* name;
    std::function<void()> spoil;
  };
  // The store fails in two ways. In one, the config home is a file, so no hive folder can be made.
  // In the other, the hive file holds only zero bytes.
  const Case cases[] = {
      {"cannot be made",
       [this] {
         // A file where the hive's folder belongs: nothing can be made there.
         std::ofstream(world().path("blocked")) << "x";
         world().set("XDG_CONFIG_HOME", world().path("blocked"));
       }},
      {"damaged",
       [&hive] {
         std::filesystem::create_directories(std::filesystem::path(hive).parent_path());
         std::ofstream(hive) << std::string(24576, '\0');
       }},
  };
  // The session key file lies in the world's runtime folder. The digest key must equal its whole
  // content, 32 characters.
  const std::string sessionKeyFile = world().path("runtime/zerin/message-digest.key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QvObjects::shutdownPlatform();
    c.spoil();
    EXPECT_TRUE(QvObjects::getUserId().isEmpty());
    const std::string key = QvObjects::getDigestId().c_str();
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key, readFile(sessionKeyFile));
    EXPECT_EQ(QvObjects::getDigestId().c_str(), key);
    // Restoring the config home and removing the hive make the store usable again before the same
    // run asks once more.
    world().set("XDG_CONFIG_HOME", world().path("config"));
    std::filesystem::remove(hive);
    // The store gives ids again, but the run's mailslots were made without
    // one: the run keeps to that, and to the key its peers there sign with.
    EXPECT_TRUE(QvObjects::getUserId().isEmpty());
    EXPECT_EQ(QvObjects::getDigestId().c_str(), key);
    EXPECT_FALSE(std::filesystem::exists(hive)) << "not even looked at";
    // The next run reads the store.
    QvObjects::shutdownPlatform();
    // After a shutdown, the next start makes a new hive and ids, and both read back from the
    // registry.
    EXPECT_TRUE(isIdText(QvObjects::getUserId().c_str()));
    EXPECT_EQ(storedId("UserID"), QvObjects::getUserId().c_str());
    EXPECT_EQ(storedId("MD5ID"), QvObjects::getDigestId().c_str());
    // Removing the hive lets the next case start without one.
    std::filesystem::remove(hive);
  }
}

// Ids that are there are only read: a hive that cannot be written still
// gives them.
TEST_F(IdStoreTest, IdsAreReadFromAHiveThatCannotBeWritten) {
  storeId("UserID", "0A1B2C");
  storeId("MD5ID", "5EED");
  const std::string hive = reg::hiveFile(reg::Hive::CurrentUser);
  const std::string folder = std::filesystem::path(hive).parent_path().string();
  // Root may write anything: the reader is then the hive's owner 65534.
  const bool root = geteuid() == 0;
  // The world root must be traversable so that the unprivileged child can reach the hive.
  chmod(world().root().c_str(), 0755);
  if (root) {
    for (const std::string& path : {std::filesystem::path(folder).parent_path().string(), folder, hive}) {
      ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0) << path;
    }
  }
  // The hive becomes read-only and its folder readable but not writable, so nothing can be created
  // or changed there.
  ASSERT_EQ(chmod(hive.c_str(), 0400), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0500), 0);
  // The read runs in a forked child, so its platform state and dropped privileges stay out of this
  // process. Exit codes 10, 11 and 12 name the step that failed.
  const int status = testsupport::waitForChild(testsupport::forkChild([&] {
    if (root && !testsupport::becomeNobody()) return 10;
    QvObjects::shutdownPlatform();
    if (std::string(QvObjects::getUserId().c_str()) != "0A1B2C") return 11;
    if (std::string(QvObjects::getDigestId().c_str()) != "5EED") return 12;
    return 0;
  }));
  ASSERT_NE(status, -1);
  // Write access on the folder is restored before the exit status is checked, so the world can
  // still be removed when the child failed.
  chmod(folder.c_str(), 0700);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(IdStoreTest, ProcessesStartingTogetherAgree) {
  const std::string go = world().path("go");
  // The hive and key exist, so that the processes meet at the values.
  {
    reg::Key key;
    ASSERT_EQ(
        reg::createKey(reg::Hive::CurrentUser, std::string_view(QvObjects::kIdKeyPath), reg::KEY_ALL_ACCESS, &key), 0);
  }
  // Eight processes start at once. All must report the same pair of ids, and that pair must be the
  // one left in the registry.
  std::vector<std::unique_ptr<testsupport::ChildProcess>> children;
  for (int i = 0; i < 8; ++i) {
    children.push_back(std::make_unique<testsupport::ChildProcess>());
    // Each child gets the path of the go file. It prints "waiting", then prints both ids on one
    // line once the file exists.
    ASSERT_TRUE(children.back()->start({VORTELTALK_IDS, go}));
  }
  // All of them wait before any is let go.
  for (auto& child : children) ASSERT_EQ(child->readLine(), "waiting");
  // Writing the file releases every child at nearly the same moment.
  std::ofstream(go) << "go";
  std::vector<std::string> seen;
  for (auto& child : children) {
    seen.push_back(child->readLine());
    EXPECT_EQ(child->wait(), 0);
  }
  ASSERT_FALSE(seen[0].empty());
  for (const std::string& ids : seen) EXPECT_EQ(ids, seen[0]);
  EXPECT_EQ(seen[0], storedId("UserID") + " " + storedId("MD5ID"));
}

TEST_F(IdStoreTest, SuppliedIdsTakeThePlaceOfTheRegistry) {
  // Supplied ids answer both getters, even an empty digest, and leave the registry alone. After
  // clearing, the store is read and a new id made.
  QvObjects::setPlatformIds("ABC", "");
  EXPECT_STREQ(QvObjects::getUserId().c_str(), "ABC");
  EXPECT_TRUE(QvObjects::getDigestId().isEmpty());
  EXPECT_EQ(storedId("UserID"), "") << "the registry is not touched";
  QvObjects::clearSuppliedPlatformIds();
  EXPECT_TRUE(isIdText(QvObjects::getUserId().c_str()));
}

class PlatformTest : public vttest::VtTest {};

TEST_F(PlatformTest, DigestBytesAreWrittenWithoutLeadingZeros) {
  // MD5("||") is 7d 01 04 43 ...: the bytes 01 and 04 take one digit each.
  EXPECT_STREQ(QvObjects::makeKeyedDigest("", 0, "").c_str(), "7D1443693EEC253A121E2AA2BA177C");
  EXPECT_STREQ(QvObjects::makeKeyedDigest("abc", -1, "5F00D1E2").c_str(), "C052171DD3307F4DE78CCC5B351E6B35");
  // Twenty draws check that each random id is valid id text.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(isIdText(QvObjects::makeRandomId().c_str()));
}

TEST_F(PlatformTest, HexTextMatchesPrintfWithoutLeadingZeros) {
  // Every byte value, and more bytes than one scratch buffer holds.
  std::vector<unsigned char> bytes(300);
  // The byte is i*7 truncated to eight bits. Since 7 and 256 share no factor, i from 0 to 255
  // gives every byte value once, and the rest repeat.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
  std::string expected;
  for (unsigned char b : bytes) {
    char scratch[8];
    std::snprintf(scratch, sizeof scratch, "%X", b);
    expected += scratch;
  }
  QoString text("id:");
  // The hex digits are appended after the existing "id:" rather than replacing it.
  QvObjects::appendHexBytes(text, bytes.data(), bytes.size());
  EXPECT_EQ(std::string(text.c_str()), "id:" + expected);
  const unsigned char low[] = {0x00, 0x01, 0x0F};
  QoString small;
  QvObjects::appendHexBytes(small, low, sizeof low);
  // 00 gives "0", 01 gives "1" and 0F gives "F", so the result is "01F".
  EXPECT_STREQ(small.c_str(), "01F");
}

TEST_F(PlatformTest, CommandLineArgumentsComeBackWhole) {
  const std::vector<std::vector<std::string>> cases = {
      {"-specifier", "tqleditor-7.0", "-nostartupscreen"},
      {"a b", "", "tab\there"},
      {"say \"hi\"", "back\\slash", "trailing\\", "quoted trailing \\", "\\\"", "\\\\\"x"},
      {"-x", "'single'", "semi;colon", "equals=sign"},
  };
  // Each list is joined with appendCommandLineArgument and split again. It must come back exactly,
  // including empty arguments, tabs, quotes and trailing backslashes.
  for (const auto& args : cases) {
    QoString line;
    for (const std::string& arg : args) QvObjects::appendCommandLineArgument(line, arg.c_str());
    EXPECT_EQ(QvObjects::splitCommandLineArguments(line.c_str()), args) << line.c_str();
  }
  struct Form {
    const char* argument;
    const char* written;
  };
  // Quotes are added only for an empty argument or one with a blank, and inner quotes get a
  // backslash. A trailing backslash is doubled only when a closing quote follows it, so "c:\dir\"
  // stays as it is while "c:\my dir\" ends in two backslashes before the quote.
  const Form forms[] = {
      {"plain", "plain"},         {"", "\"\""},
      {"a b", "\"a b\""},         {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"c:\\dir\\", "c:\\dir\\"}, {"c:\\my dir\\", "\"c:\\my dir\\\\\""},
  };
  for (const Form& f : forms) {
    QoString line;
    QvObjects::appendCommandLineArgument(line, f.argument);
    EXPECT_STREQ(line.c_str(), f.written) << f.argument;
  }
}

TEST_F(PlatformTest, CommandLineOfTheProcessCanBeGivenForTests) {
  const std::vector<std::string> args = {"-specifier", "x-1.0", "a b"};
  QvObjects::setCommandLineArgsForTesting(&args);
  EXPECT_EQ(QvObjects::getCommandLineArgv(), args);
  // The joined text puts blanks between the arguments without quoting them, so "a b" reads as two
  // words there.
  EXPECT_STREQ(QvObjects::getCommandLineArgs().c_str(), "-specifier x-1.0 a b");
  const std::vector<std::string> none;
  QvObjects::setCommandLineArgsForTesting(&none);
  EXPECT_TRUE(QvObjects::getCommandLineArgs().isEmpty());
}

TEST_F(PlatformTest, LaunchingAnExecutable) {
  const std::string folder = world().path("apps/tool");
  std::filesystem::create_directories(folder);
  const std::string out = world().path("out.txt");
  const std::string tool = folder + "/tool.sh";
  // The script writes its working directory, then each argument in brackets, so blanks and empty
  // arguments can be seen.
  writeScript(tool, "pwd > '" + out + "'\nfor a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done\n");

  // The pid starts at 99 so that the checks show it was written.
  uint32_t pid = 99;
  // The argument text is split like a command line: the quoted "a file.jpg" stays one argument,
  // and "" gives an empty one.
  ASSERT_TRUE(QvObjects::launchApplication(tool.c_str(), "-specifier x-1.0 \"a file.jpg\" \"\"", false, &pid));
  EXPECT_NE(pid, 0u);
  // The first line shows that the launched process runs in its executable's folder.
  EXPECT_EQ(waitForLines(out, 5), folder + "\n[-specifier]\n[x-1.0]\n[a file.jpg]\n[]\n");
  EXPECT_EQ(platform::process::waitForExit(static_cast<pid_t>(pid), 30000), 0);
  EXPECT_FALSE(QvObjects::isProcessAlive(pid)) << "an ended child is not alive";

  // A path in quotes, no arguments, in the background.
  std::filesystem::remove(out);
  // A path in quotes is unquoted, a null argument text gives no arguments, and true launches in
  // the background.
  ASSERT_TRUE(QvObjects::launchApplication(("\"" + tool + "\"").c_str(), nullptr, true, &pid));
  EXPECT_EQ(waitForLines(out, 1), folder + "\n");
  platform::process::waitForExit(static_cast<pid_t>(pid), 30000);

  struct Failure {
    const char* path;
  };
  const std::string missing = folder + "/missing";
  // The path is empty, a bare relative name, a missing file or a folder. Each launch fails and
  // sets the pid to 0.
  const Failure failures[] = {{""}, {"tool.sh"}, {missing.c_str()}, {folder.c_str()}};
  for (const Failure& f : failures) {
    pid = 99;
    EXPECT_FALSE(QvObjects::launchApplication(f.path, "", false, &pid)) << f.path;
    EXPECT_EQ(pid, 0u) << f.path;
  }
  EXPECT_FALSE(QvObjects::launchApplication(nullptr, "", false, nullptr));
}

TEST_F(PlatformTest, WebAddressesGoToTheOpenerAsOneArgumentWithTheSender) {
  const std::string out = world().path("opened.txt");
  const std::string opener = world().path("opener.sh");
  writeScript(opener, "for a in \"$@\"; do echo \"[$a]\" >> '" + out + "'; done\n");
  world().set("ZERIN_URL_OPENER", opener);
  makeContext();
  QvObjects::VortelTalk own("tqllauncher-7.0");
  QvObjects::VortelTalkContext::get()->setMain(&own);
  uint32_t pid = 99;
  // A web address is not run. It goes to ZERIN_URL_OPENER as one argument with "?sender=" and the
  // caller's specifier appended, even after an existing query. The argument text is dropped, and
  // the pid becomes 0.
  ASSERT_TRUE(QvObjects::launchApplication("https://example.com/page?x=1", "ignored args", false, &pid));
  EXPECT_EQ(pid, 0u);
  EXPECT_EQ(waitForLines(out, 1), "[https://example.com/page?x=1?sender=tqllauncher-7.0]\n");
  EXPECT_FALSE(QvObjects::launchApplication("https://bad host/", "", false, &pid)) << "no blanks in an address";
}

TEST_F(PlatformTest, ProcessesAliveOrNot) {
  // Id 0 and a very large id count as not alive, while this process does.
  EXPECT_FALSE(QvObjects::isProcessAlive(0));
  EXPECT_TRUE(QvObjects::isProcessAlive(static_cast<uint32_t>(getpid())));
  EXPECT_FALSE(QvObjects::isProcessAlive(0xFFFFFFF0u));
  testsupport::ChildProcess child;
  ASSERT_TRUE(child.start({"/bin/sh", "-c", "exit 0"}));
  const auto pid = static_cast<uint32_t>(child.pid());
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Polls until the child is no longer reported alive, which happens only once the exited child
  // has been reaped rather than left a zombie.
  while (QvObjects::isProcessAlive(pid) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(QvObjects::isProcessAlive(pid)) << "our own child is reaped";
}

// A function-local static gives the captureless hook below a place to record its calls.
std::vector<std::pair<std::string, uint32_t>>& broughtToFront() {
  static std::vector<std::pair<std::string, uint32_t>> calls;
  return calls;
}

TEST_F(PlatformTest, BringToFrontGoesThroughTheDesktopHook) {
  broughtToFront().clear();
  // Before a hook is set, the call goes to the default and does not reach the recorder.
  QvObjects::bringToFront("EditorWindow", 0);  // the default: not recorded below
  QvObjects::setBringToFrontHook(
      [](const char* windowClass, uint32_t pid) { broughtToFront().emplace_back(windowClass, pid); });
  QvObjects::bringToFront("EditorWindow", 0);
  QvObjects::bringToFront("", 0);
  QvObjects::bringToFront(nullptr, 42);
  // An empty window class with pid 0 is not passed on. A null class with a pid arrives as "".
  const std::vector<std::pair<std::string, uint32_t>> expected = {{"EditorWindow", 0}, {"", 42}};
  EXPECT_EQ(broughtToFront(), expected);
}

TEST_F(PlatformTest, ShortcutsFilesAndLibraries) {
  const std::string target = world().path("real.bin");
  std::ofstream(target) << "x";
  const std::string absolute = world().path("absolute.lnk");
  const std::string relative = world().path("relative.lnk");
  const std::string dangling = world().path("dangling.lnk");
  ASSERT_EQ(symlink(target.c_str(), absolute.c_str()), 0);
  ASSERT_EQ(symlink("real.bin", relative.c_str()), 0);
  ASSERT_EQ(symlink("gone.bin", dangling.c_str()), 0);
  // resolveShortcut follows a link to an absolute path, resolving a relative target against the
  // link's folder. A dangling link still gives its target path, and a path that is not a link
  // comes back unchanged.
  EXPECT_STREQ(QvObjects::resolveShortcut(absolute.c_str()).c_str(), target.c_str());
  EXPECT_STREQ(QvObjects::resolveShortcut(relative.c_str()).c_str(), target.c_str());
  EXPECT_STREQ(QvObjects::resolveShortcut(dangling.c_str()).c_str(), world().path("gone.bin").c_str());
  EXPECT_STREQ(QvObjects::resolveShortcut(target.c_str()).c_str(), target.c_str());
  EXPECT_STREQ(QvObjects::resolveShortcut("/no/such").c_str(), "/no/such");

  // fileExists is true for a file and a folder, and false for a dangling link and an empty path.
  EXPECT_TRUE(QvObjects::fileExists(target.c_str()));
  EXPECT_TRUE(QvObjects::fileExists(world().root().c_str()));
  EXPECT_FALSE(QvObjects::fileExists(dangling.c_str()));
  EXPECT_FALSE(QvObjects::fileExists(""));
  EXPECT_STREQ(QvObjects::getPathSeparator(), "/");

  // With the library folder set to the world root, a name not found there and a name that climbs
  // out of the folder both give null. Calls with a null handle fail.
  world().set("ZERIN_LIBRARY_DIR", world().root());
  EXPECT_EQ(QvObjects::loadLibrary("shell32.dll"), nullptr);
  EXPECT_EQ(QvObjects::loadLibrary("../escape.dll"), nullptr);
  EXPECT_EQ(QvObjects::getLibraryEntry(nullptr, "x"), nullptr);
  EXPECT_FALSE(QvObjects::freeLibrary(nullptr));
}

}  // namespace
