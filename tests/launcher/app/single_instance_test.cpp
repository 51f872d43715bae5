/*
 * Tests the single-instance guard. windowMatches decides which existing window belongs to a
 * launcher. checkSingleInstance takes a lock named by singleInstanceLockName: it gives false to
 * the first launcher, and true when the lock is held elsewhere or cannot be set up. With a
 * display, a second launcher restores and activates the first matching window, but only when asked
 * to activate. Tests without a display unset DISPLAY so only the lock is involved; the window test
 * starts Xvfb and builds a stack of windows with a helper client.
 */
#include "launcher/app/single_instance.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_test_support.h"
#include "platform/instance_lock.h"
#include "support/file_locks.h"
#include "support/temp_world.h"
#include "support/x_client.h"
#include "support/xvfb_server.h"

namespace {

// The caption is 32 units long, which the 299-unit title below is built around.
const std::string kCaption = "Welcome - Tessarine Quillory 7.0";
const std::string kClass = "tqllauncher";

}  // namespace

// A window matches when its title, cut to its first 299 units, ends with the caption in exactly
// the same case and its class equals the class exactly; an empty caption or empty class matches
// anything.
TEST(WindowMatchTest, TitleEndsWithTheCaptionAndClassIsExact) {
  const WindowMatch launcher{u"Welcome - Tessarine Quillory 7.0", u"tqllauncher"};
  // 299 - 32 = 267 'x' units plus the 32-unit caption makes a title of exactly 299 units.
  const std::u16string longTitle = std::u16string(299 - 32, u'x') + launcher.caption;
  struct Case {
    const char* what;
    std::u16string title;
    std::u16string className;
    WindowMatch match;
    bool matches;
  };
  // Prepending 'y' pushes the caption's last unit past 299, so the suffix no longer matches;
  // appending '!' falls past the cut and changes nothing.
  const std::vector<Case> cases = {
      {"the launcher's own window", u"Welcome - Tessarine Quillory 7.0", u"tqllauncher", launcher, true},
      {"a title that ends with the caption", u"[2] Welcome - Tessarine Quillory 7.0", u"tqllauncher", launcher, true},
      {"same title, another class", u"Welcome - Tessarine Quillory 7.0", u"editor", launcher, false},
      {"class differs only in case", u"Welcome - Tessarine Quillory 7.0", u"Tqllauncher", launcher, false},
      {"class with something more", u"Welcome - Tessarine Quillory 7.0", u"tqllauncher2", launcher, false},
      {"caption differs in case", u"welcome - tessarine quillory 7.0", u"tqllauncher", launcher, false},
      {"caption followed by more", u"Welcome - Tessarine Quillory 7.0 (2)", u"tqllauncher", launcher, false},
      {"title shorter than the caption", u"7.0", u"tqllauncher", launcher, false},
      {"no title", u"", u"tqllauncher", launcher, false},
      {"no class", u"Welcome - Tessarine Quillory 7.0", u"", launcher, false},
      {"empty caption matches any title", u"", u"tqllauncher", {u"", u"tqllauncher"}, true},
      {"empty class matches any class", u"Welcome - Tessarine Quillory 7.0", u"", {launcher.caption, u""}, true},
      {"an empty match takes every window", u"", u"", {u"", u""}, true},
      {"a title of 299 units still counts", longTitle, u"tqllauncher", launcher, true},
      {"only the first 299 units of a title count", u"y" + longTitle, u"tqllauncher", launcher, false},
      {"so what follows them is not seen", longTitle + u"!", u"tqllauncher", launcher, true},
  };
  for (const auto& c : cases) EXPECT_EQ(windowMatches(c.title, c.className, c.match), c.matches) << c.what;
}

// The first call takes the lock and returns false. Later calls in the same process find it held
// and return true for any caption and either activation flag, since the lock name does not come
// from the caption.
TEST(SingleInstanceTest, TheFirstCheckHoldsTheGuardForEveryCaption) {
  testsupport::TempWorld world;
  world.unset("DISPLAY");
  EXPECT_FALSE(checkSingleInstance(kCaption, kClass, true)) << "the only launcher";
  EXPECT_FALSE(platform::InstanceLock::pathFor(singleInstanceLockName()).empty());
  // The guard is a flock held by this process on the file InstanceLock derives from the lock name.
  EXPECT_TRUE(testsupport::holdsFlock(getpid(), platform::InstanceLock::pathFor(singleInstanceLockName())));

  // The guard does not depend on the caption: another locale's caption, or
  // one with characters no lock name may hold, still finds this launcher.
  for (const std::string& caption : {kCaption, std::string("Bienvenue - Tessarine Quillory 7.0"),
                                     std::string("Welcome \\ Quillory / 7.0"), std::string()}) {
    EXPECT_TRUE(checkSingleInstance(caption, kClass, true)) << caption;
    EXPECT_TRUE(checkSingleInstance(caption, kClass, false)) << caption;
  }
}

// Any holder of the lock, here a plain InstanceLock in this process, is enough for
// checkSingleInstance to report a second launcher.
TEST(SingleInstanceTest, ASecondLauncherWithoutADisplayIsToldToEnd) {
  testsupport::TempWorld world;
  world.unset("DISPLAY");
  const std::string caption = "Welcome \\ Tessarine Quillory 7.0";
  platform::InstanceLock first(singleInstanceLockName());
  ASSERT_TRUE(first.held());
  EXPECT_TRUE(checkSingleInstance(caption, kClass, true));
}

// Pointing XDG_RUNTIME_DIR at a missing folder makes the lock impossible to set up.
// checkSingleInstance still returns true so the launcher ends, and singleInstanceGuardFailed tells
// that case apart from a real second launcher.
TEST(SingleInstanceTest, AGuardThatCannotBeSetUpEndsTheLauncher) {
  testsupport::TempWorld world;
  world.unset("DISPLAY");
  world.set("XDG_RUNTIME_DIR", world.path("no-such-folder"));
  testing::internal::CaptureStderr();
  // The stderr text is captured to check that it names the folder with its variable and gives the
  // ENOENT message.
  EXPECT_TRUE(checkSingleInstance(kCaption, kClass, true));
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(singleInstanceGuardFailed()) << "ends as a failure, not as a second launcher";
  // What failed and why, naming the folder.
  EXPECT_NE(said.find("cannot make sure that only one launcher runs"), std::string::npos) << said;
  EXPECT_NE(said.find(world.path("no-such-folder") + " (XDG_RUNTIME_DIR)"), std::string::npos) << said;
  EXPECT_NE(said.find(std::strerror(ENOENT)), std::string::npos) << said;
  EXPECT_EQ(said.find("mode 0700"), std::string::npos) << "a missing folder is not a wrong mode: " << said;
}

TEST(SingleInstanceTest, TheFirstMatchingWindowIsBroughtForwardAndNoOtherIsTouched) {
  if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "needs Xvfb: " << testsupport::XvfbServer::kProgram;
  testsupport::TempWorld world;
  testsupport::XvfbServer xvfb;
  ASSERT_TRUE(xvfb.running()) << xvfb.failure();
  world.set("DISPLAY", xvfb.display());
  testsupport::XClient x(xvfb.display());
  ASSERT_TRUE(x.ok());

  // Bottom to top: a second matching window, the launcher's (minimised, with
  // its message box), and foreign windows with the caption above them.
  const xcb_window_t lower = x.createWindow("Old " + kCaption, kClass, kClass);
  x.minimise(lower);
  const xcb_window_t launcher = x.createWindow(kCaption, kClass, kClass);
  const xcb_window_t box = x.createWindow("Zerin Tessarine Quillory", kClass, kClass);
  x.setCardinals(box, "WM_TRANSIENT_FOR", "WINDOW", {launcher});
  x.minimise(launcher);
  const xcb_window_t foreign = x.createWindow(kCaption, "viewer", "viewer");
  const xcb_window_t foreignMinimised = x.createWindow(kCaption, "viewer", "viewer");
  x.minimise(foreignMinimised);
  const xcb_window_t otherTitle = x.createWindow("Welcome", kClass, kClass);
  // Forgets requests made while the stack was built, so only those caused by checkSingleInstance
  // are counted.
  x.forgetActivationRequests();

  platform::InstanceLock first(singleInstanceLockName());
  ASSERT_TRUE(first.held());
  // Only the launcher window is restored and raised, with its transient box kept above it; the
  // lower match and the foreign windows keep their state.
  EXPECT_TRUE(checkSingleInstance(kCaption, kClass, true));

  EXPECT_TRUE(x.viewable(launcher)) << "restored";
  EXPECT_TRUE(x.above(launcher, otherTitle));
  EXPECT_TRUE(x.above(box, launcher)) << "its message box stays on top of it";
  // The activation request is polled for with waitFor rather than checked once.
  EXPECT_TRUE(testsupport::waitFor([&] { return x.activationRequested(launcher); }));
  EXPECT_EQ(x.activationRequests(), std::vector<xcb_window_t>{launcher}) << "one window only";
  EXPECT_FALSE(x.viewable(lower)) << "only the first match is brought forward";
  EXPECT_FALSE(x.viewable(foreignMinimised));
  EXPECT_TRUE(x.viewable(foreign));

  // Without activation nothing is touched.
  x.minimise(launcher);
  x.forgetActivationRequests();
  EXPECT_TRUE(checkSingleInstance(kCaption, kClass, false));
  EXPECT_FALSE(x.viewable(launcher));
  EXPECT_TRUE(x.activationRequests().empty());
}
