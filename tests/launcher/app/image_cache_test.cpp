/*
 * Tests the launcher's image cache, which loads the skin's images and masks from the assets
 * folder. Each test points the launcher at a private copy of the skin images in a temporary world,
 * then removes, spoils or replaces files in that copy before building a cache. Building a cache
 * with a bad file throws, and the exception's text names the failing file. TearDown shuts the
 * launcher down so that a global cache set by one test does not reach the next.
 */
#include <gtest/gtest.h>

#include <QBitmap>
#include <QtGlobal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/app/launcher_pixmaps.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/message_box.h"
#include "launcher/app/startup.h"
#include "launcher/launcher_test_support.h"
#include "support/fifo_watchdog.h"
#include "support/temp_world.h"

namespace fs = std::filesystem;

namespace {

// Built by string-literal concatenation with the compile-time source-folder macro; every copy the
// tests make comes from here.
const fs::path kSkinImages = ZERIN_SOURCE_DIR "/assets/common/bitmaps/common";

// A private assets folder with a copy of the skin images, from which a test
// takes or spoils files.
class ImageCacheTest : public ::testing::Test {
 protected:
  // The order matters: the application must exist before any pixmap work, and the folder is filled
  // before the launcher is pointed at it. The path's trailing slash is kept, because
  // setAssetsFolder treats the value as a folder.
  void SetUp() override {
    launchertest::app();
    freshImages();
    setAssetsFolder(QString::fromStdString(world.path("assets/")));
  }

  // The folder is wiped first because fs::copy fails on a target that already exists; a case can
  // therefore call this again to undo an earlier case's removals.
  void freshImages() {
    fs::remove_all(bitmaps());
    fs::create_directories(bitmaps());
    for (const auto& file : fs::directory_iterator(kSkinImages))
      fs::copy(file.path(), bitmaps() / file.path().filename());
  }
  // Clears the global cache that loadImageCache sets, so that no test sees another test's cache.
  void TearDown() override { shutdownLauncher(); }

  fs::path bitmaps() const { return world.path("assets/bitmaps/common"); }
  // fs::remove returns false when the file is already gone, so removing a file twice fails the
  // test. The ASSERT only leaves this helper, not the calling test.
  void remove(const std::string& relative) { ASSERT_TRUE(fs::remove(world.path("assets/bitmaps/" + relative))); }
  // The file stays in place but can no longer be decoded, which is what separates an unreadable
  // file from a missing one.
  void spoil(const std::string& relative) { std::ofstream(world.path("assets/bitmaps/" + relative)) << "not an image"; }

  // Builds a throwaway cache only for its exception. The fixed text returned when nothing is
  // thrown makes a failed comparison show plainly that no error was raised.
  static QString thrownText() {
    try {
      LauncherPixmaps cache;
    } catch (const LauncherPixmapsException& missing) {
      return missing.text();
    }
    return QStringLiteral("(nothing thrown)");
  }

  testsupport::TempWorld world;
};

using launchertest::DebugOutput;

}  // namespace

// A second call for the same index must give back the same pointer, so entries are loaded once and
// then kept.
TEST_F(ImageCacheTest, LoadsEveryImageAndMask) {
  LauncherPixmaps cache;
  for (int i = 0; i < LauncherPixmaps::kImageCount; ++i) {
    bool ok = false;
    const QImage* image = cache.image(i, &ok);
    ASSERT_NE(image, nullptr) << i;
    EXPECT_TRUE(ok) << i;
    EXPECT_FALSE(image->isNull()) << i;
    EXPECT_EQ(cache.image(i), image) << "loaded once, then kept";
  }
  for (int i = 0; i < LauncherPixmaps::kMaskCount; ++i) {
    bool ok = false;
    const QBitmap* mask = cache.mask(i, &ok);
    ASSERT_NE(mask, nullptr) << i;
    EXPECT_TRUE(ok) << i;
    // Depth 1 means each mask is a one-bit bitmap, not a colour image.
    EXPECT_EQ(mask->depth(), 1) << i;
  }
}

TEST_F(ImageCacheTest, TheFirstMissingOrUnreadableFileIsNamed) {
  struct Case {
    std::vector<std::string> removed;
    std::vector<std::string> spoiled;
    const char* text;
  };
  // The multi-file cases show the checking order. With two images gone, the one checked first is
  // named. With a mask removed and an image spoiled, the image is named, so images are checked
  // before masks. A spoiled file is reported as "not found" too.
  const std::vector<Case> cases = {
      {{"common/Qy_DialogClose_DN.png"}, {}, "Image file not found: common/Qy_DialogClose_DN.png"},
      {{"common/TQL_AppIcon_Md.png"}, {}, "Image file not found: common/TQL_AppIcon_Md.png"},
      {{"common/Qy_WinFrameUL_Mask.bmp"}, {}, "Mask file not found: common/Qy_WinFrameUL_Mask.bmp"},
      {{"common/Qy_WinFrameLR_Mask.bmp"}, {}, "Mask file not found: common/Qy_WinFrameLR_Mask.bmp"},
      {{"common/Qy_DialogFrameUR.png", "common/Qy_WinFrameLL.png"},
       {},
       "Image file not found: common/Qy_WinFrameLL.png"},
      {{"common/Qy_WinFrameUL_Mask.bmp"},
       {"common/Qy_DialogClose_R.png"},
       "Image file not found: common/Qy_DialogClose_R.png"},
      {{}, {"common/Qy_WinFrameUR_Mask.bmp"}, "Mask file not found: common/Qy_WinFrameUR_Mask.bmp"},
  };
  for (const auto& c : cases) {
    // Each case restores the full set first, so earlier removals and spoiled files do not carry
    // over into it.
    freshImages();
    for (const auto& file : c.removed) remove(file);
    for (const auto& file : c.spoiled) spoil(file);
    EXPECT_EQ(thrownText(), QString::fromLatin1(c.text));
  }
}

// Qt's image loaders would open a named pipe in a skin file's place and wait
// on it for ever: such a file is refused at once, named on the debug output,
// and counts as missing.
TEST_F(ImageCacheTest, ANamedPipeOrDeviceInAnImagesPlaceIsRefusedNotWaitedOn) {
  struct Case {
    const char* file;
    bool device;
    const char* thrown;
    const char* kind;
  };
  const Case cases[] = {
      {"common/Qy_WinFrameLeft.png", false, "Image file not found: common/Qy_WinFrameLeft.png", "a named pipe"},
      {"common/Qy_WinFrameLL_Mask.bmp", false, "Mask file not found: common/Qy_WinFrameLL_Mask.bmp", "a named pipe"},
      {"common/TQL_AppIcon_Md.png", true, "Image file not found: common/TQL_AppIcon_Md.png", "a device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    freshImages();
    const std::string path = world.path(std::string("assets/bitmaps/") + c.file);
    remove(c.file);
    // A symlink to /dev/null puts a device in the file's place; the other cases use a named pipe.
    if (c.device) fs::create_symlink("/dev/null", path);
    else ASSERT_TRUE(testsupport::plantFifo(path));
    DebugOutput debug;
    QString thrown;
    // The throwing construction runs inside the watchdog, so a loader that blocked on the pipe
    // would show up here rather than hang the test.
    EXPECT_TRUE(testsupport::endsWithoutWaitingOn(path, [&] { thrown = thrownText(); }));
    EXPECT_EQ(thrown, QString::fromLatin1(c.thrown));
    // The debug line carries the full planted path together with the kind of file found, not the
    // relative name used in the exception.
    EXPECT_TRUE(DebugOutput::lines().contains(
        QStringLiteral("skin file not read: %1: %2, not a regular file").arg(path.c_str(), c.kind)))
        << DebugOutput::lines().join('\n').toStdString();
  }
}

// The cache is built before the files are removed, so its constructor has already loaded them.
// Only after releaseAll does a lookup go back to the folder. A file missing then still gives a
// non-null entry, with ok set to false.
TEST_F(ImageCacheTest, ReleasedEntriesLoadAgain) {
  LauncherPixmaps cache;
  remove("common/Qy_DrpDwnArrow_R.png");
  remove("common/Qy_WinFrameLL_Mask.bmp");
  bool ok = false;
  EXPECT_NE(cache.image(8, &ok), nullptr);
  EXPECT_TRUE(ok) << "kept from the constructor";

  cache.releaseAll();
  EXPECT_NE(cache.image(8, &ok), nullptr);
  EXPECT_FALSE(ok) << "loaded afresh from the folder";
  EXPECT_NE(cache.mask(2, &ok), nullptr);
  EXPECT_FALSE(ok);
  EXPECT_NE(cache.image(0, &ok), nullptr);
  EXPECT_TRUE(ok);
}

// ok starts as true to show that a bad index resets it. -1, the count itself and a far index all
// give null rather than reading past the table.
TEST_F(ImageCacheTest, IndicesOutOfRangeGiveNothing) {
  LauncherPixmaps cache;
  for (const int index : {-1, LauncherPixmaps::kImageCount, 1000}) {
    bool ok = true;
    EXPECT_EQ(cache.image(index, &ok), nullptr) << index;
    EXPECT_FALSE(ok) << index;
    EXPECT_EQ(cache.image(index), nullptr) << index;
  }
  for (const int index : {-1, LauncherPixmaps::kMaskCount}) {
    bool ok = true;
    EXPECT_EQ(cache.mask(index, &ok), nullptr) << index;
    EXPECT_FALSE(ok) << index;
  }
  EXPECT_EQ(LauncherPixmaps::imageFileName(16), nullptr);
  EXPECT_STREQ(LauncherPixmaps::maskFileName(3), "common/Qy_WinFrameLR_Mask.bmp");
}

// On success the global imageCache is set and launcherPixmaps() returns it, and shutdownLauncher
// clears it. On failure the global stays null, the missing file is logged, and one critical box
// with no parent is shown.
TEST_F(ImageCacheTest, LoadImageCacheSetsTheCacheOrShowsTheMissingFilesBox) {
  {
    launchertest::BoxRecorder boxes;
    ASSERT_TRUE(loadImageCache());
    EXPECT_NE(imageCache, nullptr);
    EXPECT_EQ(launcherPixmaps(), imageCache);
    EXPECT_TRUE(boxes.boxes.empty());
    shutdownLauncher();
    EXPECT_EQ(imageCache, nullptr);
  }

  remove("common/Qy_DialogClose_DN.png");
  launchertest::BoxRecorder boxes;
  DebugOutput debug;
  // Earlier output is cleared so the comparison covers only what this failing load logs.
  DebugOutput::lines().clear();
  EXPECT_FALSE(loadImageCache());
  EXPECT_EQ(imageCache, nullptr);
  EXPECT_EQ(DebugOutput::lines(), QStringList{QStringLiteral("Image file not found: common/Qy_DialogClose_DN.png")});
  ASSERT_EQ(boxes.boxes.size(), 1u);
  const BoxRequest& box = boxes.boxes[0];
  EXPECT_EQ(box.icon, BoxIcon::Critical);
  EXPECT_EQ(box.parent, nullptr);
  EXPECT_EQ(box.text, QStringLiteral("Tessarine Quillory cannot start or continue because of missing file(s). "
                                     "Please reinstall."));
}
