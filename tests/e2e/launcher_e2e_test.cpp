#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "support/temp_world.h"

namespace reg = platform::registry;

namespace {

const std::string kBin = std::string(ZERIN_BINARY_DIR) + "/bin/";
constexpr char16_t kSettingsKey[] = u"Software\\Zerin\\Tessarine Quillory\\7.0\\Common\\settings";
constexpr char16_t kFirstLaunchKey[] = u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0\\FirstLaunch";
constexpr int kWaitMs = 60000;

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class LauncherProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    world.set("QT_QPA_PLATFORM", "offscreen");
    world.set("ZERIN_SC_LOG", world.path("sc.log"));
    world.set("LSAN_OPTIONS", "suppressions=" ZERIN_SOURCE_DIR "/tests/lsan.supp:print_suppressions=0");
    world.unset("DISPLAY");
  }

  pid_t startLauncher(const std::vector<std::string>& arguments) {
    return platform::process::start(kBin + "tqllauncher", arguments, world.path("home"));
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

  // Waits for the first-launch commands of a launcher on its welcome path.
  bool waitForServiceCommands() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (lines(world.path("sc.log")).size() >= 2 && marked()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  testsupport::TempWorld world;
};

}  // namespace

TEST_F(LauncherProcessTest, WelcomePathRunsTheFirstLaunchStepAndKeepsRunning) {
  const pid_t pid = startLauncher({});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(waitForServiceCommands());
  std::vector<std::string> got = lines(world.path("sc.log"));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"config ZerinActiveFileMonitor7.0 start= auto",
                                           "start ZerinActiveFileMonitor7.0"}));
  EXPECT_TRUE(platform::process::isAlive(pid)) << "the welcome window keeps the launcher running";
  kill(pid, SIGTERM);
  EXPECT_TRUE(platform::process::waitForExit(pid, kWaitMs).has_value());

  // The next start finds the marker and leaves the service alone.
  const pid_t again = startLauncher({"-noSubLaunch"});
  ASSERT_GT(again, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  kill(again, SIGTERM);
  EXPECT_TRUE(platform::process::waitForExit(again, kWaitMs).has_value());
  EXPECT_EQ(lines(world.path("sc.log")).size(), 2u);
}

TEST_F(LauncherProcessTest, DirectLaunchEndsWithoutAWindowOrTheFirstLaunchStep) {
  const std::string photo = world.path("home/photo.jpg");
  std::ofstream(photo) << "jpeg";
  struct Case {
    uint32_t choice;
    std::vector<std::string> arguments;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {"photo.jpg"}},
      {2, {photo, "not-a-file"}},
  };
  for (const auto& c : cases) {
    setStartupApp(c.choice);
    const pid_t pid = startLauncher(c.arguments);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(platform::process::waitForExit(pid, kWaitMs), 0) << c.choice;
  }
  EXPECT_FALSE(marked());
  EXPECT_TRUE(lines(world.path("sc.log")).empty());
}

TEST_F(LauncherProcessTest, NoSubLaunchFirstOpensTheWelcomeWindowWhateverTheChoice) {
  setStartupApp(0);
  const pid_t pid = startLauncher({"-NoSubLaunch", world.path("home")});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(waitForServiceCommands());
  EXPECT_TRUE(platform::process::isAlive(pid));
  kill(pid, SIGTERM);
  EXPECT_TRUE(platform::process::waitForExit(pid, kWaitMs).has_value());
}
