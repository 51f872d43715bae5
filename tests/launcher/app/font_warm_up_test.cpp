#include "launcher/app/font_warm_up.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFontDatabase>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "launcher/launcher_test_support.h"
#include "support/child_process.h"
#include "support/temp_world.h"
#include "support/thread_wait.h"

namespace {

// This process's threads, each as its id and name.
std::set<std::string> threads() {
  std::set<std::string> found;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      found.insert(std::string(entry->d_name) + " " + name);
    }
    closedir(dir);
  }
  return found;
}

// Opens the named pipe for writing once somebody has opened it for reading;
// -1 when nobody does within the (generous) time-out.
int openOnceRead(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

// The system's own font configuration, as a file that includes it.
constexpr char kFontConfiguration[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
    "<fontconfig><include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include></fontconfig>\n";

}  // namespace

// The warm-up fills the font database, reading the system's font
// configuration on a thread of its own, and has finished when its object
// goes, so nothing of it runs on while the process ends. The configuration
// is planted as a named pipe that the test feeds: a reader of it waits
// until the test writes, which shows who reads it and when it is done.
TEST(FontWarmUp, ReadsTheFontConfigurationOnItsOwnThreadAndEndsWithItsObject) {
  if (QCoreApplication::instance() != nullptr) {
    // The font configuration is read once per process, and an earlier case
    // of this program has read it: the case runs again in a test process of
    // its own.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    testsupport::ChildProcess again;
    ASSERT_TRUE(again.start({self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()}));
    const std::string output = again.readAll(120000);
    ASSERT_EQ(again.wait(), 0) << output;
    if (output.find("[  SKIPPED ]") != std::string::npos) GTEST_SKIP() << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
    return;
  }
  if (!testsupport::canSeeThreadWaits()) GTEST_SKIP() << "the kernel does not show which call a thread waits in";
  testsupport::TempWorld world;
  const std::string configuration = world.path("fonts.conf");
  ASSERT_EQ(mkfifo(configuration.c_str(), 0600), 0);
  world.set("FONTCONFIG_FILE", configuration);
  launchertest::app();
  const std::set<std::string> before = threads();

  auto warmUp = std::make_unique<FontWarmUp>();
  // Here already, though nobody can read the configuration yet: the main
  // thread does not wait for the warm-up. Its thread opens the pipe.
  const int writer = openOnceRead(configuration);
  ASSERT_GE(writer, 0) << "the warm-up never read the font configuration";

  // The configuration comes only once the main thread waits in the
  // object's destructor, so the warm-up is still reading when it goes.
  const pid_t mainThread = testsupport::currentThreadId();
  std::atomic<bool> going{false};
  std::atomic<pid_t> feederId{0};
  std::thread feeder([&] {
    feederId = testsupport::currentThreadId();
    while (!going) std::this_thread::yield();
    testsupport::waitUntilThreadWaitsIn(mainThread, {SYS_futex});
    (void)!write(writer, kFontConfiguration, sizeof kFontConfiguration - 1);
    close(writer);
  });
  while (feederId == 0) std::this_thread::yield();
  going = true;
  warmUp.reset();
  // Its thread has done its work and only leaves now. (Had the object not
  // waited, the thread would still wait for its configuration: this loop
  // sleeps, it never waits in a lock, so the feeder would not feed it.)
  std::set<std::string> after;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    after = threads();
    std::erase_if(after, [&](const std::string& thread) { return std::atoi(thread.c_str()) == feederId; });
    if (after == before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(after, before) << "a thread of the warm-up runs on after its object went";
  feeder.join();
  // What it read is what the application's fonts come from.
  EXPECT_FALSE(QFontDatabase::families().isEmpty());
}
