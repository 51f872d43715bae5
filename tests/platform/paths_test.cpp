/*
 * Tests platform::paths against a fresh testsupport::TempWorld per test or per case. The world's
 * set and unset change the settings that the paths functions read, so each expectation is built
 * from world.path or world.machineRoot rather than fixed text. The tests cover the places derived
 * from the settings and their defaults, the choice of locale, and the parsing of an inherited
 * lock-wait end. They also cover the rights the runtime folder must have and folder creation.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/temp_world.h"

namespace {

using platform::paths::commonAppDataFolder;
using platform::paths::machineRoot;

// Machine-wide places hang off machineRoot(), while user places follow the world's config, data
// and runtime folders. For example, the hive for everyone is m +
// "var/lib/zerin/registry/machine.sqlite".
TEST(PathsTest, PlacesFollowTheirSettings) {
  testsupport::TempWorld world;
  // machineRoot() ends in a slash, so each machine path is a plain concatenation with no separator
  // added.
  const std::string m = world.machineRoot() + "/";
  struct Case {
    std::string actual;
    std::string expected;
  } cases[] = {
      {machineRoot(), m},
      {platform::paths::userRegistryHive(), world.path("config/zerin/registry/user.sqlite")},
      {platform::paths::machineRegistryHive(), m + "var/lib/zerin/registry/machine.sqlite"},
      {commonAppDataFolder(), m + "var/lib/zerin"},
      {platform::paths::userAppDataFolder(), world.path("data/zerin")},
      {platform::paths::programFilesFolder(), m + "opt/zerin"},
      {platform::paths::commonFilesFolder(), m + "usr/share/zerin/common"},
      {platform::paths::serviceSocketFolder(), m + "run/zerin"},
      {platform::paths::userRuntimeFolder(), world.path("runtime/zerin")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

// With the machine root and XDG settings unset, the root falls back to "/" and the user places
// fall back to .config and .local/share under the world's home.
TEST(PathsTest, DefaultsWhenSettingsAreUnset) {
  testsupport::TempWorld world;
  world.unset("ZERIN_MACHINE_ROOT");
  world.unset("XDG_CONFIG_HOME");
  world.unset("XDG_DATA_HOME");
  EXPECT_EQ(machineRoot(), "/");
  EXPECT_EQ(platform::paths::userRegistryHive(), world.path("home/.config/zerin/registry/user.sqlite"));
  EXPECT_EQ(platform::paths::userAppDataFolder(), world.path("home/.local/share/zerin"));
}

// The locale comes from the first of the three settings that is set and not
// empty, whatever the others hold.
TEST(PathsTest, UserLocaleTakesTheFirstSettingThatIsSet) {
  struct Case {
    const char* all;
    const char* messages;
    const char* lang;
    std::string expected;
  } cases[] = {
      {"fr_FR.UTF-8", "de_DE", "it_IT", "fr_FR.UTF-8"},
      {"", "de_DE@euro", "it_IT", "de_DE@euro"},
      {nullptr, nullptr, "it_IT", "it_IT"},
      {"", "", "", ""},
      {nullptr, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    testsupport::TempWorld world;
    const std::pair<const char*, const char*> settings[] = {
        {"LC_ALL", c.all}, {"LC_MESSAGES", c.messages}, {"LANG", c.lang}};
    // A null value means the setting is absent, as opposed to set to the empty string. In the
    // cases, both are passed over, and "" results when all three are absent or empty.
    for (const auto& [name, value] : settings) {
      if (value == nullptr) world.unset(name);
      else world.set(name, value);
    }
    EXPECT_EQ(platform::paths::userLocale(), c.expected) << c.expected;
  }
}

// The end of a registry wait that the starting program passed on: one line
// "<end> <hive file>" per hive. Only a line for the file itself counts, its
// first; one that does not read as an end counts as none.
TEST(PathsTest, AnInheritedRegistryLockWaitEndIsTheFilesOwnLine) {
  const std::string file = "/home/u/.config/zerin/registry/user.sqlite";
  const std::string mostDigits = "999999999999999999";  // 18, within int64_t
  // A machine-hive line before the file's own is skipped, and a second line for the same file is
  // ignored. A double space, a minus sign or a suffix on the path gives no match. "12a45" is not
  // an end, so the later "9" line counts. Nineteen nines overflow int64_t and count as none.
  struct Case {
    std::string value;
    std::optional<int64_t> expected;
  } cases[] = {
      {"12345 " + file, 12345},
      {"7 /var/lib/zerin/registry/machine.sqlite\n12345 " + file, 12345},
      {"12345 " + file + "\n678 " + file, 12345},
      {"12345 " + file + ".other", std::nullopt},
      {"12345  " + file, std::nullopt},
      {"-5 " + file, std::nullopt},
      {"12a45 " + file + "\n9 " + file, 9},
      {mostDigits + " " + file, 999999999999999999},
      {mostDigits + "9 " + file, std::nullopt},
      {"12345", std::nullopt},
      {" " + file, std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    testsupport::TempWorld world;
    world.set("ZERIN_REGISTRY_LOCK_WAIT_END", c.value);
    EXPECT_EQ(platform::paths::inheritedRegistryLockWaitEnd(file), c.expected) << c.value;
  }
  // The path is everything after the first space, so a path that holds a space still matches.
  const std::string spaced = "/home/a user/.config/zerin/registry/user.sqlite";
  testsupport::TempWorld world;
  world.set("ZERIN_REGISTRY_LOCK_WAIT_END", "42 " + spaced);
  EXPECT_EQ(platform::paths::inheritedRegistryLockWaitEnd(spaced), 42);
}

// The folder it gives must carry exactly 0700. The mask 0777 drops the file-type bits from st_mode
// before comparing.
TEST(PathsTest, RuntimeFolderIsPrivate) {
  testsupport::TempWorld world;
  const std::string folder = platform::paths::userRuntimeFolder();
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// Opening runtime, the parent of runtime/zerin, to everyone makes userRuntimeFolder give ""
// instead of a path.
TEST(PathsTest, RuntimeFolderRefusedWhenOthersCanEnter) {
  testsupport::TempWorld world;
  chmod(world.path("runtime").c_str(), 0777);
  EXPECT_EQ(platform::paths::userRuntimeFolder(), "");
}

// Without XDG_RUNTIME_DIR, the folder is zerin-<effective uid> under the world's tmp; uid 1000,
// for example, gives tmp/zerin-1000.
TEST(PathsTest, FallbackRuntimeFolderUnderTemp) {
  testsupport::TempWorld world;
  world.unset("XDG_RUNTIME_DIR");
  const std::string folder = platform::paths::userRuntimeFolder();
  EXPECT_EQ(folder, world.path("tmp/zerin-" + std::to_string(geteuid())));
  // A folder planted with open rights is not taken.
  chmod(folder.c_str(), 0755);
  EXPECT_EQ(platform::paths::userRuntimeFolder(), "");
}

// makeFolders creates each missing parent and returns true again for a folder that already exists.
// It returns false for an empty path.
TEST(PathsTest, MakeFoldersCreatesParents) {
  testsupport::TempWorld world;
  EXPECT_TRUE(platform::paths::makeFolders(world.path("a/b/c")));
  EXPECT_TRUE(platform::paths::makeFolders(world.path("a/b/c")));
  EXPECT_FALSE(platform::paths::makeFolders(""));
}

}  // namespace
