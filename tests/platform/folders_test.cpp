#include "platform/folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "support/child_process.h"
#include "support/temp_world.h"

namespace fs = std::filesystem;

namespace {

constexpr char kPrefix[] = "WelcomeScreen-";

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// A process that makes a work folder, puts a file, a subfolder and a link
// to `outside` in it, tells its path, and then waits until it is killed or
// let go (its end of `release` closed).
class WorkingChild {
 public:
  WorkingChild(const std::string& parent, const std::string& outside) {
    int told[2], release[2];
    if (pipe(told) != 0 || pipe(release) != 0) return;
    pid_ = testsupport::forkChild([&] {
      close(told[0]);
      close(release[1]);
      platform::folders::WorkFolder work(parent, kPrefix);
      fs::create_directories(work.path() + "/sub/deeper");
      std::ofstream(work.path() + "/sub/deeper/item.swf") << "item";
      fs::create_symlink(outside, work.path() + "/outside");
      const std::string line = work.path() + "\n";
      if (write(told[1], line.data(), line.size()) != ssize_t(line.size())) return 2;
      char c;
      while (read(release[0], &c, 1) > 0) {
      }
      // Ends without the work folder's destructor, so the folder stays
      // behind as a killed pass would leave it.
      _exit(0);
    });
    close(told[1]);
    close(release[0]);
    release_ = release[1];
    char c;
    while (read(told[0], &c, 1) == 1 && c != '\n') path_ += c;
    close(told[0]);
  }
  ~WorkingChild() { end(false); }

  const std::string& path() const { return path_; }
  // Kills the child (or lets it end) and waits for it.
  void end(bool kill) {
    if (pid_ <= 0) return;
    if (kill) ::kill(pid_, SIGKILL);
    close(release_);
    testsupport::waitForChild(pid_);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  std::string path_;
};

}  // namespace

// What work that never cleaned up left behind goes when the next work folder
// is made; nothing else named like it does: not a link, not another user's
// folder, not a folder that live work still holds, and nothing a link in a
// leftover points to.
TEST(WorkFolderTest, LeftoversOfKilledWorkGoAndNothingElse) {
  testsupport::TempWorld world;
  const std::string tmp = world.path("tmp");
  const std::string outside = world.path("outside");
  fs::create_directories(outside);
  std::ofstream(outside + "/keep.txt") << "keep";

  WorkingChild killed(tmp, outside);
  ASSERT_EQ(killed.path().rfind(tmp + "/" + kPrefix, 0), 0u) << killed.path();
  killed.end(true);
  ASSERT_TRUE(fs::is_directory(killed.path())) << "a killed process cleans nothing up";
  WorkingChild live(tmp, outside);
  ASSERT_FALSE(live.path().empty());
  // A folder made before work folders were held, with a read-only folder
  // in it, and one cut short.
  fs::create_directories(tmp + "/WelcomeScreen-0ld0ne/inner");
  std::ofstream(tmp + "/WelcomeScreen-0ld0ne/inner/x") << "x";
  ASSERT_EQ(chmod((tmp + "/WelcomeScreen-0ld0ne/inner").c_str(), 0500), 0);
  fs::create_directories(tmp + "/WelcomeScreen-Empty0");

  // What must stay.
  fs::create_directory_symlink(outside, tmp + "/WelcomeScreen-L1nked");
  std::ofstream(tmp + "/WelcomeScreen-AFile0") << "file";
  for (const char* name : {"WelcomeScreen-short", "WelcomeScreen-TooLong", "WelcomeScreen-ab.def", "Other-ABCDEF"}) {
    fs::create_directories(tmp + "/" + name);
  }
  std::set<std::string> staying = {"WelcomeScreen-L1nked",
                                   "WelcomeScreen-AFile0",
                                   "WelcomeScreen-short",
                                   "WelcomeScreen-TooLong",
                                   "WelcomeScreen-ab.def",
                                   "Other-ABCDEF",
                                   fs::path(live.path()).filename().string()};
  if (geteuid() == 0) {
    fs::create_directories(tmp + "/WelcomeScreen-0ther1");
    ASSERT_EQ(chown((tmp + "/WelcomeScreen-0ther1").c_str(), 65534, 65534), 0);
    staying.insert("WelcomeScreen-0ther1");
  } else {
    std::cout << "another user's folder not tried (needs root to make one)\n";
  }

  std::set<std::string> expected = staying;
  {
    platform::folders::WorkFolder work(tmp, kPrefix);
    ASSERT_FALSE(work.path().empty());
    EXPECT_EQ(work.path().rfind(tmp + "/" + kPrefix, 0), 0u) << work.path();
    struct stat st {};
    ASSERT_EQ(stat(work.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ofstream(work.path() + "/file") << "x";
    fs::create_symlink(outside, work.path() + "/link");
    expected.insert(fs::path(work.path()).filename().string());
    EXPECT_EQ(namesIn(tmp), expected);
    EXPECT_EQ(platform::folders::removeStaleWorkFolders(tmp, kPrefix), 0) << "everything left is in use or stays";
  }
  EXPECT_EQ(namesIn(tmp), staying) << "a work folder goes with its object";
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::is_directory(live.path() + "/sub/deeper")) << "live work keeps what it holds";

  // Once the live work ends without cleaning up, its folder is a leftover.
  live.end(false);
  EXPECT_EQ(platform::folders::removeStaleWorkFolders(tmp, kPrefix), 1);
  staying.erase(fs::path(live.path()).filename().string());
  EXPECT_EQ(namesIn(tmp), staying);
  EXPECT_EQ(namesIn(outside), std::set<std::string>{"keep.txt"});
}
