/*
 * Checks that every skin image and corner mask loads from the development asset tree, that the
 * main KsCustomDialog is built frameless, hidden and holding the registered welcome widget, and
 * that a resize centres the window only when centring is switched on. SetUp points the assets
 * folder at the source tree before each test, and TearDown shuts the launcher down and clears the
 * registered welcome widget so none carries over to the next test.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QResizeEvent>

#include "launcher/ks_custom_dialog.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_pixmaps.h"
#include "launcher/launcher_utils.h"
#include "launcher/startup.h"
#include "launcher/welcome_widget.h"
#include "launcher_test_support.h"

namespace {

// Ends in a slash so mask file names can be appended directly.
const QString kDevelopmentBitmaps = QStringLiteral(ZERIN_SOURCE_DIR "/assets/common/bitmaps/");

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    launchertest::app();
    setAssetsFolder(QStringLiteral(ZERIN_SOURCE_DIR "/assets/common/"));
  }
  void TearDown() override {
    shutdownLauncher();
    LauncherContext::setWelcomeWidget(nullptr);
  }
};

}  // namespace

TEST_F(WindowTest, EverySkinImageOfTheDevelopmentTreeLoads) {
  ASSERT_EQ(bitmapsFolder(), kDevelopmentBitmaps);
  LauncherPixmaps cache;
  // Every index below kImageCount must load, set ok and return a non-null image.
  for (int i = 0; i < LauncherPixmaps::kImageCount; ++i) {
    bool ok = false;
    const QImage* image = cache.image(i, &ok);
    EXPECT_TRUE(ok) << i;
    EXPECT_FALSE(image->isNull()) << i;
  }
  for (const char* mask : {"Qy_WinFrameUL_Mask.bmp", "Qy_WinFrameUR_Mask.bmp", "Qy_WinFrameLL_Mask.bmp",
                           "Qy_WinFrameLR_Mask.bmp"}) {
    QBitmap bitmap;
    EXPECT_TRUE(bitmap.load(kDevelopmentBitmaps + QStringLiteral("common/") + QString::fromLatin1(mask))) << mask;
  }
  // ok starts true so the check can see it cleared; index kImageCount is one past the last image
  // and returns null.
  bool ok = true;
  EXPECT_EQ(cache.image(LauncherPixmaps::kImageCount, &ok), nullptr);
  EXPECT_FALSE(ok);
}

TEST_F(WindowTest, MainWindowIsFramelessHiddenAndHoldsTheWelcomeWidget) {
  // The global image cache is filled in before the window is built.
  imageCache = new LauncherPixmaps();
  KsCustomDialog window(5, false, nullptr, "tql_3_launcher_window", false, 0);
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Welcome - Tessarine Quillory 7.0"));
  EXPECT_EQ(window.objectName(), QStringLiteral("tql_3_launcher_window"));
  EXPECT_TRUE(window.windowFlags().testFlag(Qt::FramelessWindowHint));
  EXPECT_FALSE(window.isModal());
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(window.windowIcon().isNull());
  ASSERT_NE(window.welcomeWidget(), nullptr);
  EXPECT_EQ(LauncherContext::welcomeWidget(), window.welcomeWidget());
  EXPECT_EQ(window.welcomeWidget()->startupApp(), 5) << "the welcome window gets the raw choice";
  // The launcher's window flags are exactly FramelessWindowHint, with no other bits set.
  EXPECT_EQ(launcherWindowFlags(), Qt::WindowFlags(Qt::FramelessWindowHint));

  // The placeholder welcome widget shows the window once the loop runs.
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  window.close();
  EXPECT_FALSE(window.isVisible());
}

TEST_F(WindowTest, ResizingCentresOnlyWhenAsked) {
  KsCustomDialog window(2, false, nullptr, "w", false, 0);
  window.resize(700, 500);
  QCoreApplication::processEvents();  // shown by the welcome widget
  window.move(3, 4);
  // The same resize event is sent twice: first with centring off, when the position (3,4) is kept,
  // then with it on.
  QResizeEvent resize(window.size(), QSize(1, 1));
  QCoreApplication::sendEvent(&window, &resize);
  EXPECT_EQ(window.pos(), QPoint(3, 4));

  window.setCentreInWorkArea(true);
  QCoreApplication::sendEvent(&window, &resize);
  const QRect own(0, 0, window.width(), window.height());
  // With centring on, the position becomes the work area centre minus the window's own rectangle
  // centre.
  EXPECT_EQ(window.pos(), workAreaRect().center() - own.center());
  EXPECT_NE(window.pos(), QPoint(3, 4));
}
