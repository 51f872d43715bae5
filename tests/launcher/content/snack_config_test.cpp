/*
 * Tests the choice of the welcome-screen snack inside a temporary content world. selectSnackConfig
 * returns the ws_config.xml of the newest snack folder, here the last one added. It counts a
 * freshness value down in the user registry over five starts, then falls back to the first folder.
 * A newer snack restarts the count and clears the pod indices. Snack files that are not regular
 * files are refused. Kits are unpacked and the editor told only once a snack exists. The pod and
 * SWF folders follow podPlayerInUse and the locale.
 */
#include "launcher/content/snack_config.h"

#include <gtest/gtest.h>

#include "content_test_support.h"
#include "filemonitor/standin_service.h"
#include "launcher/app/regkey.h"
#include "support/fifo_watchdog.h"
#include "zipreader/zip_fixture.h"

namespace {

namespace reg = platform::registry;
using contenttest::ContentWorld;

// The user key where the selection keeps freshnessCount and mostRecentSnack.
constexpr char16_t kSnackKey[] = u"software\\zerin\\tessarine quillory\\7.0\\WelcomeScreen";

class Snacks : public ::testing::Test {
 protected:
  std::string snackRoot() const { return content.root() + "Locale/en_us/Welcome Screen/"; }
  void addSnack(const std::string& name) { contenttest::fs::create_directories(snackRoot() + name); }
  // Each call builds a fresh SnackConfig, so each select stands for one launcher start and moves
  // the stored count on.
  std::string select() { return SnackConfig(contentRoot()).selectSnackConfig().toStdString(); }
  uint32_t freshness() {
    RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_READ);
    return key.readDword(u"freshnessCount");
  }
  std::vector<int> indices() {
    // The -5 fill shows up any slot that readPodIndices leaves unwritten, since every value it
    // returns here is 0 or more.
    std::vector<int> six(6, -5);
    readPodIndices(&six[0], &six[1], &six[2], &six[3], &six[4], &six[5]);
    return six;
  }

  ContentWorld content;
  contenttest::MessagingRecorder messaging;
};

// The movie reads the chosen snack's file: a named pipe or device planted
// there would keep it waiting, so that snack is not offered at all.
TEST_F(Snacks, ASnackFileThatIsNoRegularFileIsNotOffered) {
  addSnack("a");
  const std::string file = snackRoot() + "a/ws_config.xml";
  struct Case {
    const char* name;
    bool pipe;
    const char* kind;
  } cases[] = {{"a named pipe", true, "a named pipe"}, {"a link to a device", false, "a device"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the file first lets each case plant its own kind of file at the same path.
    contenttest::fs::remove(file);
    if (c.pipe) ASSERT_TRUE(testsupport::plantFifo(file));
    else contenttest::fs::create_symlink("/dev/null", file);
    launchertest::DebugOutput debug;
    // The selection must finish without blocking on the planted file and must return nothing.
    EXPECT_TRUE(testsupport::endsWithoutWaitingOn(file, [&] { EXPECT_EQ(select(), ""); }));
    EXPECT_EQ(launchertest::DebugOutput::lines(),
              QStringList{QString::fromStdString("snack not shown: " + file + ": " + c.kind + ", not a regular file")});
  }
  contenttest::fs::remove(file);
  // Once a regular file is back at the path, the same snack is offered again.
  contenttest::writeFile(file, "<config/>");
  EXPECT_EQ(select(), file);
}

TEST_F(Snacks, NewestSnackShowsForFiveStartsThenTheFirst) {
  addSnack("a");
  addSnack("b");
  const std::string b = snackRoot() + "b/ws_config.xml";
  const std::string a = snackRoot() + "a/ws_config.xml";
  struct Start {
    std::string path;
    uint32_t count;
  };
  // Over the five starts that show b, the count goes 4, 3, 2, 1, 0. After that it stays at 0 and a
  // is chosen.
  const Start starts[] = {{b, 4}, {b, 3}, {b, 2}, {b, 1}, {b, 0}, {a, 0}, {a, 0}};
  for (size_t i = 0; i < std::size(starts); ++i) {
    EXPECT_EQ(select(), starts[i].path) << "start " << i + 1;
    EXPECT_EQ(freshness(), starts[i].count) << "start " << i + 1;
    // The indices are still all zero after the first start. Writing 1 to 6 then checks that the
    // later starts of the same snack leave them alone.
    if (i == 0) {
      EXPECT_EQ(indices(), std::vector<int>(6, 0));
      writePodIndices(1, 2, 3, 4, 5, 6);
    }
  }
  EXPECT_EQ(indices(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_READ);
  EXPECT_EQ(std::u16string(key.readString(u"mostRecentSnack")), u"b");

  // A newer snack restarts the count and forgets the movie's pod indices.
  addSnack("c");
  // Adding c restarts the count at 4 and resets all six indices to 0.
  EXPECT_EQ(select(), snackRoot() + "c/ws_config.xml");
  EXPECT_EQ(freshness(), 4u);
  EXPECT_EQ(indices(), std::vector<int>(6, 0));
}

TEST_F(Snacks, LostCountKeepsTheNewestChosen) {
  addSnack("a");
  addSnack("b");
  select();
  RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_WRITE);
  // With the count deleted, the next start still picks b and leaves the count at uint32_t(-2),
  // which is 0xFFFFFFFE. The start after that keeps b too.
  key.deleteValue(u"freshnessCount");
  EXPECT_EQ(select(), snackRoot() + "b/ws_config.xml");
  EXPECT_EQ(freshness(), uint32_t(-2));
  EXPECT_EQ(select(), snackRoot() + "b/ws_config.xml");
}

TEST_F(Snacks, MissingOrStrangeIndicesReadAsZero) {
  EXPECT_EQ(indices(), std::vector<int>(6, 0));
  // The -1 is read back as 0, while 7 and 9 are kept.
  writePodIndices(-1, 7, 0, 0, 0, 9);
  EXPECT_EQ(indices(), (std::vector<int>{0, 7, 0, 0, 0, 9}));
}

TEST_F(Snacks, NoSnackFolderUnpacksAndRegistersNothing) {
  contenttest::fs::create_directories(content.root() + "Photo Fabrillas/frames");
  contenttest::fs::create_directories(content.root() + "Locale/en_us/Kits");
  ziptest::writeArchive(content.root() + "Locale/en_us/Kits/Flowers.zip", {{"flowers.txt", "f"}});
  // The service records the requests it gets, and none may arrive while no snack exists.
  testsupport::StandInService service(content.world, {});
  EXPECT_EQ(select(), "");
  EXPECT_FALSE(contenttest::fs::exists(content.root() + "flowers.txt"));
  EXPECT_FALSE(contenttest::fs::exists(content.root() + "Locale/en_us/Kits/Flowers.zip.upk"));
  EXPECT_TRUE(service.requests().empty());
  // With no snack, the stored count reads as 0xFFFFFFFF.
  EXPECT_EQ(freshness(), 0xFFFFFFFFu);
  EXPECT_EQ(messaging.snackNotices(), 0);

  // With a snack the kit is unpacked and the editor told.
  addSnack("a");
  EXPECT_EQ(select(), snackRoot() + "a/ws_config.xml");
  EXPECT_EQ(contenttest::readFile(content.root() + "flowers.txt"), "f");
  EXPECT_EQ(messaging.snackNotices(), 1);
  // A second select with the same snack adds no further notice.
  EXPECT_EQ(service.requests().size(), 2u);
  select();
  EXPECT_EQ(messaging.snackNotices(), 1);
}

TEST_F(Snacks, FoldersFollowThePodPlayerAndTheLocale) {
  const std::string root = content.root();
  EXPECT_EQ(content.world.machineRoot() + "/var/lib/zerin/Zerin/Tessarine Quillory/7.0/", root);
  EXPECT_EQ(podsFolder().toStdString(), root + "Locale/en_us/Welcome Screen Pods/");
  EXPECT_EQ(applicationSwfFolder().toStdString(), root + "Locale/en_us/Application SWFs/");
  // Clearing podPlayerInUse moves the pods to the Non-KVD folder and takes the SWF folder out of
  // the locale.
  podPlayerInUse = false;
  EXPECT_EQ(podsFolder().toStdString(), root + "Locale/en_us/Welcome Screen Non-KVD Pods/");
  EXPECT_EQ(applicationSwfFolder().toStdString(), root + "Application SWFs/");
}

TEST_F(Snacks, XmlFileListNamesTheXmlFilesEscaped) {
  const std::string folder = content.world.path("pods/");
  // Only .xml names are listed, sorted without regard to case, so the output is A.xml, b.xml, then
  // Tom. The hidden file and x.swf are left out, and &, <, >, double quotes and apostrophes are
  // escaped.
  for (const char* name : {"b.xml", "A.xml", "x.swf", "Tom & <Jerry> \"q\" 'a'.xml", ".hidden.xml"}) {
    contenttest::writeFile(folder + name, "");
  }
  EXPECT_EQ(xmlFileList(QString::fromStdString(folder)).toStdString(),
            "<file>A.xml</file><file>b.xml</file>"
            "<file>Tom &amp; &lt;Jerry&gt; &quot;q&quot; &apos;a&apos;.xml</file>");
  // A missing folder and an empty path both give a null QString.
  EXPECT_EQ(xmlFileList(QString::fromStdString(content.world.path("missing"))), QString());
  EXPECT_EQ(xmlFileList(QString()), QString());
}

}  // namespace
