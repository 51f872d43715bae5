/*
 * Checks how library names become file names and paths, and loading, symbol lookup and unloading.
 * The folder comes from ZERIN_LIBRARY_DIR, which must be absolute, and otherwise defaults to the
 * executable's folder. Loads and lookups report through lastError.
 */
#include "platform/library.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "support/temp_world.h"

namespace {

namespace library = platform::library;

TEST(LibraryTest, FileNamesOfLibraryNames) {
  struct Case {
    const char* name;
    const char* file;
  } cases[] = {
      {"mirplay.dll", "libmirplay.so"},
      {"Mirplay.DLL", "libMirplay.so"},
      {"pxr_cdb.dll", "libpxr_cdb.so"},
      {"kvd", "libkvd.so"},
      {"a.b.dll", "liba.b.so"},
      {"", ""},
      {".dll", ""},
      {"..", ""},
      {"...dll", ""},
      {"../evil.dll", ""},
      {"sub/lib.dll", ""},
      {"c:\\lib.dll", ""},
  };
  // Mirplay.DLL becomes libMirplay.so: the .dll suffix is matched regardless of case, while the
  // rest keeps its case. Names with a path separator, empty names, or names of dots only map to an
  // empty string.
  for (const auto& c : cases) EXPECT_EQ(library::fileName(c.name), c.file) << c.name;
}

TEST(LibraryTest, FolderFollowsItsSettingAndDefaultsToTheExecutableFolder) {
  testsupport::TempWorld world;
  world.unset("ZERIN_LIBRARY_DIR");
  EXPECT_EQ(library::folder(), platform::paths::executableFolder());
  world.set("ZERIN_LIBRARY_DIR", world.path("libs/"));
  // The trailing slash of the setting is dropped.
  EXPECT_EQ(library::folder(), world.path("libs"));
  EXPECT_EQ(library::path("kvd.dll"), world.path("libs/libkvd.so"));
}

TEST(LibraryTest, RelativeFolderIsRefused) {
  testsupport::TempWorld world;
  world.set("ZERIN_LIBRARY_DIR", "relative/libs");
  // A relative folder makes the path empty, the load fails, and lastError explains why.
  EXPECT_EQ(library::path("kvd.dll"), "");
  EXPECT_EQ(library::load("kvd.dll"), nullptr);
  EXPECT_NE(library::lastError(), "");
}

TEST(LibraryTest, LoadsLooksUpAndUnloads) {
  testsupport::TempWorld world;
  world.set("ZERIN_LIBRARY_DIR", ZERIN_TEST_LIBRARY_DIR);
  library::Handle lib = library::load("zerintestlib.dll");
  ASSERT_NE(lib, nullptr) << library::lastError();
  EXPECT_EQ(library::lastError(), "");
  auto answer = reinterpret_cast<int (*)()>(library::symbol(lib, "zerin_testlib_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);

  // zerin_testlib_hidden is expected not to be found, and the miss sets lastError.
  EXPECT_EQ(library::symbol(lib, "zerin_testlib_hidden"), nullptr);
  EXPECT_NE(library::lastError(), "");
  EXPECT_EQ(library::symbol(lib, "no_such_symbol"), nullptr);
  EXPECT_EQ(library::symbol(nullptr, "zerin_testlib_answer"), nullptr);

  EXPECT_TRUE(library::unload(lib));
  EXPECT_FALSE(library::unload(nullptr));
}

TEST(LibraryTest, NeverSearchesByBareName) {
  testsupport::TempWorld world;
  // The C library is on every search path, but not in this folder.
  world.set("ZERIN_LIBRARY_DIR", world.root());
  EXPECT_EQ(library::load("c.dll"), nullptr);
  EXPECT_EQ(library::load("zerintestlib.dll"), nullptr);
  EXPECT_NE(library::lastError().find(world.root()), std::string::npos);
}

TEST(LibraryTest, ProgramHandleFindsTheProgramsOwnSymbols) {
  library::Handle program = library::programHandle();
  ASSERT_NE(program, nullptr);
  // Every call returns the same handle.
  EXPECT_EQ(program, library::programHandle());
  EXPECT_NE(library::symbol(program, "malloc"), nullptr);
}

}  // namespace
