// Loading the player library once per process. The loader's state belongs to
// the process, so each test here needs a fresh one: CTest runs every test
// case in a process of its own, and a test that finds the loader used
// already skips itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "mirla_test_support.h"

namespace {

using mirlatest::PlayerWorld;

class PlayerLoaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static bool used = false;
    if (used) GTEST_SKIP() << "needs a process of its own (run it through ctest)";
    used = true;
  }

  static std::string variant(const char* name) { return std::string(ZERIN_BINARY_DIR) + "/mirplay-variants/" + name; }

  PlayerWorld world;
};

TEST_F(PlayerLoaderTest, LoadsAndInitialisesOncePerProcess) {
  QtMirlaPlayer first;
  QtMirlaPlayer second;
  ASSERT_TRUE(first.isBound());
  ASSERT_TRUE(second.isBound());
  const QString a = PlayerWorld::idOf(first), b = PlayerWorld::idOf(second);
  EXPECT_EQ(world.log(), (QStringList{"init", "87", "2 " + a, "67 " + a + " module", "80 " + a + " 0", "2 " + b,
                                      "67 " + b + " module", "80 " + b + " 0"}));
}

TEST_F(PlayerLoaderTest, AMissingLibraryIsTriedAgainByTheNextWidget) {
  const std::string folder = world.path("libs");
  std::filesystem::create_directories(folder);
  world.world().set("ZERIN_LIBRARY_DIR", folder);

  auto unbound = std::make_unique<QtMirlaPlayer>();
  EXPECT_FALSE(unbound->isBound());
  EXPECT_EQ(unbound->loadMovie(0, QString("movie.swf"), true), 2);
  EXPECT_EQ(unbound->setPlayerOption(3), 2);
  EXPECT_EQ(unbound->CallFunction("f", nullptr), "");
  unbound->resize(20, 10);
  unbound->show();
  EXPECT_FALSE(unbound->syncBitmap());
  EXPECT_TRUE(world.log().isEmpty());

  std::filesystem::copy_file(mirlatest::playerFolder() + "/libmirplay.so", folder + "/libmirplay.so");
  QtMirlaPlayer bound;
  EXPECT_TRUE(bound.isBound());
  EXPECT_EQ(world.log().mid(0, 2), (QStringList{"init", "87"}));
  // The first widget stays as it was made.
  EXPECT_FALSE(unbound->isBound());
}

TEST_F(PlayerLoaderTest, AMissingEntryPointIsFinal) {
  world.world().set("ZERIN_LIBRARY_DIR", variant("noexport"));
  QtMirlaPlayer first;
  EXPECT_FALSE(first.isBound());
  world.world().set("ZERIN_LIBRARY_DIR", mirlatest::playerFolder());
  QtMirlaPlayer second;
  EXPECT_FALSE(second.isBound());
  EXPECT_TRUE(world.log().isEmpty());
}

TEST_F(PlayerLoaderTest, AFailedInitialisationIsFinalAndNothingMoreIsCalled) {
  world.world().set("ZERIN_LIBRARY_DIR", variant("initfail"));
  QtMirlaPlayer first;
  EXPECT_FALSE(first.isBound());
  EXPECT_EQ(world.log(), QStringList{"init"});
  world.world().set("ZERIN_LIBRARY_DIR", mirlatest::playerFolder());
  QtMirlaPlayer second;
  EXPECT_FALSE(second.isBound());
  EXPECT_EQ(world.log(), QStringList{"init"});
}

}  // namespace
