/*
 * Tests platform::sessionKey, which returns a 32-character uppercase hexadecimal key kept in a
 * file of the given name in the user's runtime folder, creating that file with mode 0600 on first
 * use. Eight processes released together must all get the same stored key and leave no temporary
 * files behind. Files of the wrong kind, not private to the user, or not holding a key make the
 * call return an empty string, raise a problem report naming the path and reason, and stay on
 * disk.
 */
#include "platform/session_key.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/paths.h"
#include "support/child_process.h"
#include "support/problem_reports.h"
#include "support/temp_world.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as text; a file that is missing or cannot be opened gives an empty string.
std::string contentOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class SessionKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = platform::paths::userRuntimeFolder();
    // Every key path below is built from this folder, so the test stops here if none is found.
    ASSERT_FALSE(folder.empty());
  }

  static bool saidAbout(const std::string& path, const std::string& why) {
    // True when at least one problem report was recorded for this path with exactly this reason
    // text.
    return testsupport::ProblemReports::count({path, why}) > 0;
  }

  testsupport::TempWorld world;
  testsupport::ProblemReports reports;
  std::string folder;
};

}  // namespace

TEST_F(SessionKeyTest, MadeOnFirstUseAndReadAlikeByEveryProcess) {
  const std::string path = folder + "/test.key";
  const std::string key = platform::sessionKey("test.key");
  EXPECT_TRUE(std::regex_match(key, std::regex("[0-9A-F]{32}"))) << key;
  EXPECT_EQ(contentOf(path), key);
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A second call reads the stored file rather than making a new key, and a different name gets a
  // key of its own.
  EXPECT_EQ(platform::sessionKey("test.key"), key);
  EXPECT_NE(platform::sessionKey("other.key"), key);

  // Processes that make it at the same moment end with one key.
  ASSERT_TRUE(fs::remove(path));
  // The go pipe is a start signal: each child blocks reading it until the parent has closed every
  // write end, and then read returns 0 in all of them at once.
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<std::pair<pid_t, int>> children;
  for (int i = 0; i < 8; ++i) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = testsupport::forkChild([&] {
      // Each child must close its own copy of the write end; otherwise its read would never see
      // end-of-file.
      close(go[1]);
      close(out[0]);
      char byte = 0;
      // Anything other than end-of-file, such as a byte or an error, counts as a failure.
      if (read(go[0], &byte, 1) != 0) return 1;
      const std::string made = platform::sessionKey("test.key");
      return write(out[1], made.data(), made.size()) == static_cast<ssize_t>(made.size()) ? 0 : 1;
    });
    close(out[1]);
    children.emplace_back(pid, out[0]);
  }
  close(go[0]);
  close(go[1]);  // all start at once
  std::vector<std::string> seen;
  for (const auto& [pid, out] : children) {
    char text[64] = {};
    const ssize_t got = read(out, text, sizeof text);
    close(out);
    const int status = testsupport::waitForChild(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // got is -1 on error, and the clamp to 0 turns that into an empty string that then fails the
    // comparison.
    seen.emplace_back(text, got > 0 ? static_cast<size_t>(got) : 0);
  }
  const std::string stored = contentOf(path);
  EXPECT_EQ(stored.size(), 32u);
  for (const std::string& one : seen) EXPECT_EQ(one, stored);
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A name starting with "test.key." would be a temporary left over from making the key.
    EXPECT_EQ(entry.path().filename().string().rfind("test.key.", 0), std::string::npos) << "no temporary left";
  }
}

TEST_F(SessionKeyTest, AFileThatIsNoPrivateKeyOfOursIsRefusedAndSaid) {
  const std::string good = world.path("good.key");
  std::ofstream(good) << "0123456789ABCDEF0123456789ABCDEF";
  chmod(good.c_str(), 0600);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> plant;
    const char* why;
  };
  const auto write = [](const std::string& text, mode_t mode) {
    return [text, mode](const std::string& path) {
      std::ofstream(path) << text;
      chmod(path.c_str(), mode);
    };
  };
  std::vector<Case> cases = {
      {"pipe.key", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, "is not a regular file"},
      {"folder.key", [](const std::string& path) { mkdir(path.c_str(), 0700); }, "is not a regular file"},
      {"link.key", [&good](const std::string& path) { symlink(good.c_str(), path.c_str()); }, "cannot be opened"},
      {"open.key", write("0123456789ABCDEF0123456789ABCDEF", 0644), "is not private to you"},
      {"short.key", write("0123456789ABCDEF", 0600), "does not hold a key"},
      {"long.key", write("0123456789ABCDEF0123456789ABCDEF0", 0600), "does not hold a key"},
      {"words.key", write("this is no key of hexadecimals!!", 0600), "does not hold a key"},
  };
  // Only root can chown a file to another id, so the ownership case runs only when the test runs
  // as root.
  if (geteuid() == 0) {
    cases.push_back({"theirs.key",
                     [&write](const std::string& path) {
                       write("0123456789ABCDEF0123456789ABCDEF", 0600)(path);
                       chown(path.c_str(), 65534, 65534);
                     },
                     "is not private to you"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder + "/" + c.name;
    c.plant(path);
    EXPECT_EQ(platform::sessionKey(c.name), "");
    EXPECT_TRUE(saidAbout(path, c.why));
    EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "left for the user to look at";
  }
}
