/*
 * Exercises the launcher's main window, KsCustomDialog, against the development asset tree. The
 * tests cover its title, flags, icon choice, welcome widget, missing-files alert and centring on
 * resize. SetUp builds the shared application, points the assets folder at the source tree, and
 * makes an application folder in a temporary directory that holds empty welcome movie files.
 * TearDown ends content downloads before shutting the launcher down and clearing the shared
 * welcome widget and application folder, so each test starts from the same global state.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QResizeEvent>
#include <QTemporaryDir>

#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_pixmaps.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/startup.h"
#include "launcher/launcher_test_support.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

// The test expects bitmapsFolder() to be this path once SetUp has set the assets folder to
// assets/common/.
const QString kDevelopmentBitmaps = QStringLiteral(ZERIN_SOURCE_DIR "/assets/common/bitmaps/");

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launchertest::app();
    setAssetsFolder(QStringLiteral(ZERIN_SOURCE_DIR "/assets/common/"));
    // The welcome movies are there (the window waits for them to ask to be
    // shown); whether they play does not matter here.
    QDir(program.path()).mkpath(QStringLiteral("Required"));
    // Opening each file for writing creates it empty; each QFile temporary closes it at the end of
    // its statement.
    for (const char* movie : {"WelcomeScreenContainer.swf", "WelcomeScreenContainerPreAnnounce.swf", "PodPlayer.swf"})
      QFile(program.filePath(QStringLiteral("Required/") + QLatin1String(movie))).open(QIODevice::WriteOnly);
    // Set after the files exist, so a window built in a test finds Required/ below this path
    // unless the test moves the folder away.
    setApplicationFolder(program.path());
  }
  void TearDown() override {
    // The welcome widget's download would otherwise run on into the next
    // tests, which change the environment it reads.
    launchertest::endContentDownloads();
    // AnIconIndexWithoutAnImageLeavesTheIconUnset relies on shutdownLauncher leaving no image
    // cache, and every test here depends on this teardown running.
    shutdownLauncher();
    // Each window registers its welcome widget here, and the window is destroyed before TearDown,
    // so the pointer is cleared rather than left dangling.
    LauncherContext::setWelcomeWidget(nullptr);
    setApplicationFolder(QString());
  }

  // Removed with its contents when the fixture is destroyed after each test.
  QTemporaryDir program;
};

}  // namespace

TEST_F(WindowTest, TheDevelopmentTreeHoldsEverySkinImage) {
  ASSERT_EQ(bitmapsFolder(), kDevelopmentBitmaps);
  EXPECT_NO_THROW(LauncherPixmaps());
}

TEST_F(WindowTest, MainWindowIsFramelessHiddenAndHoldsTheWelcomeWidget) {
  imageCache = new LauncherPixmaps();
  // The first argument reaches the welcome widget as its startup app, and the last argument is the
  // image index used for the icon.
  KsCustomDialog window(5, false, nullptr, "tql_3_launcher_window", false, 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Welcome - Tessarine Quillory 7.0"));
  EXPECT_EQ(window.objectName(), QStringLiteral("tql_3_launcher_window"));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window.isModal());
  EXPECT_FALSE(window.isVisible());
  ASSERT_FALSE(window.windowIcon().isNull());
  // Compared by available size, as the test has no other handle on which pixmap the icon was built
  // from.
  EXPECT_TRUE(window.windowIcon().availableSizes().contains(imageCache->image(0)->size())) << "the icon is image 0";
  ASSERT_NE(window.welcomeWidget(), nullptr);
  EXPECT_EQ(LauncherContext::welcomeWidget(), window.welcomeWidget());
  EXPECT_EQ(window.welcomeWidget()->startupApp(), 5) << "the welcome window gets the raw choice";
  EXPECT_EQ(launcherWindowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));

  // It waits for the movie to ask to be shown, and the movie is all of it:
  // no button of its own.
  QCoreApplication::processEvents();
  // Still hidden after the queued events run, so showing depends on the movie's request and not on
  // construction.
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.findChildren<QPushButton*>().isEmpty());
}

TEST_F(WindowTest, WithoutTheWelcomeMoviesTheWindowShowsTheMissingFilesAlertAndCloses) {
  launchertest::BoxRecorder boxes;
  // A folder that was never created, so none of the Required movies can be found.
  setApplicationFolder(program.filePath(QStringLiteral("elsewhere")));
  KsCustomDialog window(2, false, nullptr, "w", false, 0);
  // Shown straight away, unlike the window whose movies are there.
  EXPECT_TRUE(window.isVisible());
  // The alert is queued, not raised in the constructor: nothing is recorded until events are
  // processed.
  EXPECT_TRUE(boxes.boxes.empty());
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::Critical);
  EXPECT_EQ(boxes.boxes[0].parent, window.welcomeWidget());
  // Once the alert is given, the window is hidden again.
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, AnIconIndexWithoutAnImageLeavesTheIconUnset) {
  imageCache = new LauncherPixmaps();
  // These are one step outside each end of the valid indices 0 to kImageCount-1.
  for (const int index : {-1, LauncherPixmaps::kImageCount}) {
    KsCustomDialog window(2, false, nullptr, "w", false, index);
    EXPECT_TRUE(window.windowIcon().isNull()) << index;
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Welcome - Tessarine Quillory 7.0"));
  }
  // With the cache gone, even index 0 gives no icon, and construction must still succeed.
  shutdownLauncher();
  KsCustomDialog withoutCache(2, false, nullptr, "w", false, 0);
  EXPECT_TRUE(withoutCache.windowIcon().isNull());
}

TEST_F(WindowTest, ResizingCentresOnlyWhenAsked) {
  KsCustomDialog window(2, false, nullptr, "w", false, 0);
  window.resize(700, 500);
  window.show();
  window.move(3, 4);
  // Sent synchronously, so the handler runs before the position is read; centring is off by
  // default, so (3,4) stays.
  QResizeEvent resize(window.size(), QSize(1, 1));
  QCoreApplication::sendEvent(&window, &resize);
  EXPECT_EQ(window.pos(), QPoint(3, 4));

  window.setCentreInWorkArea(true);
  QCoreApplication::sendEvent(&window, &resize);
  const QRect own(0, 0, window.width(), window.height());
  // For example, on a 1280x1024 work area the centre is (639,511); a 700x500 window has its own
  // centre at (349,249), which puts it at (290,262).
  EXPECT_EQ(window.pos(), workAreaRect().center() - own.center());
  EXPECT_NE(window.pos(), QPoint(3, 4));
}
