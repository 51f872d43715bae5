// The main window's centring on a screen of known size: this test program
// runs on an offscreen screen of 1280x1024 whose whole area is the work area
// (its own application object, so it has a program of its own).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QResizeEvent>
#include <cstdlib>
#include <vector>

#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/launcher_app.h"
#include "launcher/launcher_test_support.h"

namespace {

class WorkAreaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM",
           "offscreen:configfile=" ZERIN_SOURCE_DIR "/tests/launcher/app/work_area/screen-1280x1024.json", 1);
    launchertest::app();
  }
  // The welcome widget's download ends with its test, before the next
  // test's set-up changes the environment it reads.
  void TearDown() override {
    launchertest::endContentDownloads();
    LauncherContext::setWelcomeWidget(nullptr);
  }
};

}  // namespace

TEST_F(WorkAreaTest, TheWorkAreaIsTheScreensAvailableGeometry) {
  const QRect area = workAreaRect();
  EXPECT_EQ(area, QRect(0, 0, 1280, 1024));
  EXPECT_EQ(area.right(), 1279) << "right and bottom are the last pixels inside";
  EXPECT_EQ(area.bottom(), 1023);
}

TEST_F(WorkAreaTest, ResizingMovesTheWindowToTheWorkAreasCentre) {
  struct Case {
    QSize size;
    QPoint position;
  };
  const std::vector<Case> cases = {
      {{400, 300}, {440, 362}}, {{401, 301}, {439, 361}},   {{1, 1}, {639, 511}},
      {{1280, 1024}, {0, 0}},   {{1400, 1100}, {-60, -38}},
  };
  // No welcome movies here: their missing-files alert goes to the recorder.
  launchertest::BoxRecorder boxes;
  KsCustomDialog window(2, false, nullptr, "tql_3_launcher_window", false, 0);
  window.setCentreInWorkArea(true);
  for (const auto& c : cases) {
    window.setFixedSize(c.size);
    QCoreApplication::processEvents();
    QResizeEvent resize(c.size, QSize());
    QCoreApplication::sendEvent(&window, &resize);
    EXPECT_EQ(window.pos(), c.position) << c.size.width() << "x" << c.size.height();
  }
}
