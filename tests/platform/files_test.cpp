#include "platform/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_world.h"

namespace {

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST(FilesTest, ANewFileIsNeverMadeOverAnExistingOneOrThroughALink) {
  testsupport::TempWorld world;
  const std::string made = world.path("made.bat");
  ASSERT_TRUE(platform::files::createNewFile(made, "@tool %1\n"));
  EXPECT_EQ(contentOf(made), "@tool %1\n");
  EXPECT_FALSE(platform::files::createNewFile(made, "other")) << "an existing file is kept";
  EXPECT_EQ(contentOf(made), "@tool %1\n");

  const std::string target = world.path("target.txt");
  const std::string link = world.path("link.bat");
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(platform::files::createNewFile(link, "x")) << "a dangling link is not followed";
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_FALSE(platform::files::createNewFile(world.path("no/such/folder.bat"), "x"));
}

TEST(FilesTest, LinksAndCanonicalPaths) {
  testsupport::TempWorld world;
  const std::string folder = world.path("real");
  std::filesystem::create_directories(folder);
  const std::string link = world.path("alias");
  std::filesystem::create_symlink("real", link);

  EXPECT_EQ(platform::files::symlinkTarget(link), std::optional<std::string>("real"));
  EXPECT_EQ(platform::files::symlinkTarget(folder), std::nullopt) << "not a link";
  EXPECT_EQ(platform::files::symlinkTarget(world.path("gone")), std::nullopt);

  const std::string canonical = platform::files::canonicalPath(folder);
  EXPECT_EQ(platform::files::canonicalPath(link + "/../alias"), canonical);
  EXPECT_EQ(platform::files::canonicalPath(world.path("gone")), "");
  EXPECT_EQ(platform::files::canonicalPath(""), "");

  EXPECT_TRUE(platform::files::exists(link));
  EXPECT_FALSE(platform::files::exists(world.path("gone")));
  EXPECT_FALSE(platform::files::exists(""));
}
