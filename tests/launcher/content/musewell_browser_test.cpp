/*
 * Checks how the launcher starts the browser program. In the first test, the program is copied
 * into the machine's program folder. Each launch should add its arguments as one line to the
 * record file named in the environment, and the arguments follow the stored account-settings
 * value. In the second test, no program is copied, so a warning box offers the download page; it
 * is opened only when the box is answered with its first button.
 */
#include "launcher/content/musewell_browser.h"

#include <gtest/gtest.h>

#include "content_test_support.h"
#include "launcher/app/regkey.h"

namespace {

namespace reg = platform::registry;

class MusewellBrowser : public ::testing::Test {
 protected:
  MusewellBrowser() {
    launchertest::app();
    // The record path is set in the constructor, before any launch, so every started program
    // writes to the same file that waitForLines reads.
    world.set("ZERIN_BROWSER_RECORD", record);
  }
  void installBrowser() {
    const std::string folder = world.machineRoot() + "/opt/zerin/Zerin/TessawebMusewellBrowser";
    contenttest::fs::create_directories(folder);
    contenttest::fs::copy_file(ZERIN_BROWSER_STANDIN, folder + "/TessawebMusewellBrowser.exe");
  }
  void setPremium(uint32_t value) {
    RegKey key(reg::Hive::CurrentUser, u"software\\zerin\\Kivra", reg::KEY_WRITE);
    key.writeDword(u"AccountSettingsValue", value);
  }

  testsupport::TempWorld world;
  const std::string record = world.path("browser.txt");
};

TEST_F(MusewellBrowser, StartsWithTheAccountsArguments) {
  EXPECT_EQ(programFilesFolder().toStdString(), world.machineRoot() + "/opt/zerin/");
  installBrowser();
  // A stored 0xFFFFFFFF gives the same arguments as 0, so here only the value 1 gives sl_2.
  const std::pair<uint32_t, std::string> cases[] = {
      {0, "home sl_1 app_tql"}, {1, "home sl_2 app_tql"}, {0xFFFFFFFF, "home sl_1 app_tql"}};
  size_t started = 0;
  launchertest::BoxRecorder boxes;
  EXPECT_TRUE(launchMusewellBrowser());  // no sign-in record at all
  // started counts the launches so far, and each wait asks for one more line than before. A line
  // left by an earlier launch therefore cannot pass for this one.
  const auto first = launchertest::waitForLines(record, ++started);
  ASSERT_EQ(first.size(), started);
  EXPECT_EQ(first.back(), "home sl_1 app_tql");
  for (const auto& [premium, arguments] : cases) {
    setPremium(premium);
    EXPECT_TRUE(launchMusewellBrowser());
    const auto lines = launchertest::waitForLines(record, ++started);
    ASSERT_EQ(lines.size(), started);
    EXPECT_EQ(lines.back(), arguments);
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MusewellBrowser, MissingBrowserOffersItsDownloadPage) {
  world.set("ZERIN_URL_OPENER", ZERIN_BROWSER_STANDIN);
  world.set("ZERIN_MUSEWELL_DOWNLOAD_ADDRESS", "https://www.zerin.example/musewell");
  {
    // Answer 1 is the second button, No. Nothing is opened, so the record file is never made.
    launchertest::BoxRecorder no(1);
    EXPECT_TRUE(launchMusewellBrowser());
    ASSERT_EQ(no.boxes.size(), 1u);
    EXPECT_EQ(no.boxes[0].icon, BoxIcon::Warning);
    EXPECT_EQ(no.boxes[0].buttons, (QStringList{"Yes", "No"}));
    EXPECT_EQ(no.boxes[0].defaultButton, 0);
    EXPECT_TRUE(no.boxes[0].text.startsWith("Zerin Tessanet Musewell Browser is not installed."));
  }
  EXPECT_FALSE(contenttest::fs::exists(record));
  // Answer 0, the default Yes, hands the download address to the opener program, which writes it
  // to the record.
  launchertest::BoxRecorder yes(0);
  EXPECT_TRUE(launchMusewellBrowser());
  EXPECT_EQ(launchertest::waitForLines(record, 1), std::vector<std::string>{"https://www.zerin.example/musewell"});
}

}  // namespace
