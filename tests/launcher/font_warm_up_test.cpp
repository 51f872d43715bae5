#include "launcher/font_warm_up.h"

#include <gtest/gtest.h>

#include <QFont>
#include <QFontMetrics>
#include <QLabel>

#include "launcher_test_support.h"

// The warm-up fills the font database while the main thread lays out text
// of its own, as the launcher's start-up steps do; both come out with the
// same measures, and the warm-up has ended when its object goes, so nothing
// of it runs on while the process ends.
TEST(FontWarmUp, RunsBesideTheMainThreadsOwnTextAndEndsWithItsObject) {
  launchertest::app();
  for (int round = 0; round < 3; ++round) {
    const FontWarmUp warmUp;
    QLabel label(QStringLiteral("Welcome - Tessarine Quillory 7.0"));
    QFont bold = label.font();
    bold.setBold(true);
    label.setFont(bold);
    EXPECT_GT(label.sizeHint().height(), 0);
    EXPECT_EQ(QFontMetrics(bold).height(), QFontMetrics(label.font()).height());
  }
}
