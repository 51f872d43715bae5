/*
 * Tests platform::files, the helpers for making, opening, reading and naming files without
 * following links or waiting on special files. Most tests build a tree under a TempWorld, hold a
 * folder open as a platform::Descriptor and call the In functions with names relative to it, then
 * check the tree with std::filesystem. The read tests trace positioned and current-position reads,
 * refusals of pipes, devices, folders and links with reasons that name the path, and a size limit.
 * The last test checks that utcTime normalises out-of-range std::tm fields without using the local
 * zone.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/fifo_watchdog.h"
#include "support/temp_world.h"

namespace {

// Reads the whole file as bytes; a missing file yields an empty string, since nothing is streamed
// from an unopened buffer.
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
  // A second call with the same name fails and leaves the first content in place.
  EXPECT_FALSE(platform::files::createNewFile(made, "other")) << "an existing file is kept";
  EXPECT_EQ(contentOf(made), "@tool %1\n");

  const std::string target = world.path("target.txt");
  const std::string link = world.path("link.bat");
  // The link points at a file that does not exist; following it would create target.txt, which the
  // check below rules out.
  std::filesystem::create_symlink(target, link);
  EXPECT_FALSE(platform::files::createNewFile(link, "x")) << "a dangling link is not followed";
  EXPECT_FALSE(std::filesystem::exists(target));
  // A missing parent folder is not created either.
  EXPECT_FALSE(platform::files::createNewFile(world.path("no/such/folder.bat"), "x"));
}

TEST(FilesTest, LinksAndCanonicalPaths) {
  testsupport::TempWorld world;
  const std::string folder = world.path("real");
  std::filesystem::create_directories(folder);
  const std::string link = world.path("alias");
  std::filesystem::create_symlink("real", link);

  // symlinkTarget returns the stored link text, here the relative "real", not a resolved path;
  // non-links and missing paths give nullopt.
  EXPECT_EQ(platform::files::symlinkTarget(link), std::optional<std::string>("real"));
  EXPECT_EQ(platform::files::symlinkTarget(folder), std::nullopt) << "not a link";
  EXPECT_EQ(platform::files::symlinkTarget(world.path("gone")), std::nullopt);

  const std::string canonical = platform::files::canonicalPath(folder);
  // alias/../alias resolves alias to real, steps up to the world root and comes back through
  // alias, ending at the same canonical folder.
  EXPECT_EQ(platform::files::canonicalPath(link + "/../alias"), canonical);
  // Missing and empty paths give an empty string instead of a path.
  EXPECT_EQ(platform::files::canonicalPath(world.path("gone")), "");
  EXPECT_EQ(platform::files::canonicalPath(""), "");

  // exists is true for the link, whose target folder exists.
  EXPECT_TRUE(platform::files::exists(link));
  EXPECT_FALSE(platform::files::exists(world.path("gone")));
  EXPECT_FALSE(platform::files::exists(""));
}

TEST(FilesTest, SubfoldersAreMadeOrOpenedButNeverThroughALink) {
  testsupport::TempWorld world;
  std::filesystem::create_directories(world.path("outside"));
  std::filesystem::create_directories(world.path("root/kept"));
  std::filesystem::create_directory_symlink(world.path("outside"), world.path("root/alias"));
  std::ofstream(world.path("root/file.txt")) << "x";
  platform::Descriptor root(platform::files::openFolder(world.path("root")));
  ASSERT_TRUE(root.valid());
  // openFolder refuses a regular file.
  EXPECT_FALSE(platform::Descriptor(platform::files::openFolder(world.path("root/file.txt"))).valid());

  struct Case {
    const char* name;
    bool opens;
  } cases[] = {{"new", true}, {"kept", true}, {"alias", false}, {"file.txt", false}};
  for (const auto& c : cases) {
    platform::Descriptor sub(platform::files::openSubfolder(root.get(), c.name));
    EXPECT_EQ(sub.valid(), c.opens) << c.name;
    if (!sub.valid()) continue;
    bool existed = false;
    // A file made in each opened subfolder must appear at the matching path under root.
    platform::Descriptor made(platform::files::createFileIn(sub.get(), "in.txt", 0644, existed));
    EXPECT_TRUE(made.valid()) << c.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(world.path("root/") + c.name + "/in.txt")) << c.name;
  }
  // outside stays empty, so nothing reached it through alias.
  EXPECT_TRUE(std::filesystem::is_empty(world.path("outside")));
}

TEST(FilesTest, NewFilesInAFolderAreNeverMadeOverWhatStandsThere) {
  testsupport::TempWorld world;
  std::filesystem::create_directories(world.path("root/folder"));
  std::ofstream(world.path("root/old.txt")) << "old";
  std::filesystem::create_symlink(world.path("target.txt"), world.path("root/dangling"));
  platform::Descriptor root(platform::files::openFolder(world.path("root")));
  ASSERT_TRUE(root.valid());

  // Every name that already stands, including a dangling link, reports existed and makes nothing;
  // a name leading into a missing folder fails without existed.
  struct Case {
    const char* name;
    bool made, existed;
  } cases[] = {{"new.txt", true, false},
               {"old.txt", false, true},
               {"folder", false, true},
               {"dangling", false, true},
               {"missing/x.txt", false, false}};
  for (const auto& c : cases) {
    // existed starts opposite to the expected value, so every case proves that createFileIn set
    // it.
    bool existed = !c.existed;
    platform::Descriptor file(platform::files::createFileIn(root.get(), c.name, 0644, existed));
    EXPECT_EQ(file.valid(), c.made) << c.name;
    EXPECT_EQ(existed, c.existed) << c.name;
  }
  // The dangling link's target was not created, and old.txt kept its content.
  EXPECT_FALSE(std::filesystem::exists(world.path("target.txt"))) << "a link is not followed";
  EXPECT_EQ(contentOf(world.path("root/old.txt")), "old");

  // Temporary names are fresh each time, and a rename puts one in place of
  // what stood there.
  std::string first, second;
  // The same prefix used twice must give two different names.
  platform::Descriptor a(platform::files::createTemporaryFileIn(root.get(), ".t-", 0644, first));
  platform::Descriptor b(platform::files::createTemporaryFileIn(root.get(), ".t-", 0644, second));
  ASSERT_TRUE(a.valid() && b.valid());
  EXPECT_NE(first, second);
  ASSERT_TRUE(platform::files::writeAll(a.get(), "new", 3));
  EXPECT_TRUE(a.close());
  // renameIn replaces old.txt with the closed temporary file, so its content becomes "new".
  EXPECT_TRUE(platform::files::renameIn(root.get(), first, "old.txt"));
  EXPECT_EQ(contentOf(world.path("root/old.txt")), "new");
  // removeIn deletes the second temporary file but refuses a folder.
  EXPECT_TRUE(platform::files::removeIn(root.get(), second));
  EXPECT_FALSE(platform::files::removeIn(root.get(), "folder")) << "folders are not removed";
  EXPECT_FALSE(std::filesystem::exists(world.path("root/" + second)));
}

TEST(FilesTest, ReadsStopAtTheEndAndLeaveThePositionAlone) {
  testsupport::TempWorld world;
  std::ofstream(world.path("data.bin")) << "0123456789";
  platform::Descriptor file(platform::files::openForReading(world.path("data.bin")));
  ASSERT_TRUE(file.valid());
  EXPECT_TRUE(platform::files::isRegularFile(file.get()));
  EXPECT_EQ(platform::files::sizeOf(file.get()), 10);
  char buffer[16] = {};
  size_t got = 0;
  // readAt takes the count and then the offset: 4 bytes from 6 give "6789", and 8 bytes from 7
  // stop at the end after 3, with got saying so.
  EXPECT_TRUE(platform::files::readAt(file.get(), buffer, 4, 6, got));
  EXPECT_EQ(std::string(buffer, got), "6789");
  EXPECT_TRUE(platform::files::readAt(file.get(), buffer, 8, 7, got));
  EXPECT_EQ(std::string(buffer, got), "789") << "cut at the end";
  // The positioned reads left the file position at 0, while readHere reads from it and moves it to
  // 3.
  EXPECT_EQ(platform::files::positionOf(file.get()), 0);
  EXPECT_TRUE(platform::files::readHere(file.get(), buffer, 3, got));
  EXPECT_EQ(std::string(buffer, got), "012");
  EXPECT_EQ(platform::files::positionOf(file.get()), 3);

  // A second descriptor shares the position and outlives the first.
  platform::Descriptor copy(platform::files::duplicate(file.get()));
  ASSERT_TRUE(copy.valid());
  EXPECT_TRUE(file.close());
  EXPECT_FALSE(file.close()) << "closed once";
  EXPECT_EQ(platform::files::positionOf(copy.get()), 3);
  // Asking for 16 bytes from position 3 of a 10-byte file returns the 7 that are left.
  EXPECT_TRUE(platform::files::readHere(copy.get(), buffer, 16, got));
  EXPECT_EQ(std::string(buffer, got), "3456789");

  // Only regular files are opened for reading.
  std::filesystem::create_directories(world.path("folder"));
  // A folder and a missing path both give a descriptor whose native value is -1.
  EXPECT_EQ(platform::files::openForReading(world.path("folder")).native(), -1);
  EXPECT_EQ(platform::files::openForReading(world.path("missing")).native(), -1);
}

// Whatever stands where a file is expected, it is either read as a regular
// file or refused at once with a reason that names it: a named pipe is never
// waited on, a device never read.
TEST(FilesTest, OnlyRegularFilesAreReadAndNothingElseIsWaitedOn) {
  namespace files = platform::files;
  using files::Links;
  testsupport::TempWorld world;
  std::ofstream(world.path("plain.txt")) << "plain";
  std::filesystem::create_directories(world.path("folder"));
  ASSERT_TRUE(testsupport::plantFifo(world.path("pipe")));
  std::filesystem::create_symlink(world.path("plain.txt"), world.path("to-plain"));
  std::filesystem::create_symlink(world.path("pipe"), world.path("to-pipe"));
  std::filesystem::create_symlink("/dev/null", world.path("to-device"));

  struct Case {
    std::string path;
    Links links;
    const char* read;    // the bytes read, or null when refused
    const char* reason;  // a part of the refusal
    int error;           // errno of the refusal (0: any)
  };
  const Case cases[] = {
      {world.path("plain.txt"), Links::Refuse, "plain", nullptr, 0},
      {world.path("to-plain"), Links::Follow, "plain", nullptr, 0},
      {world.path("to-plain"), Links::Refuse, nullptr, "a symbolic link", 0},
      {world.path("pipe"), Links::Follow, nullptr, "a named pipe, not a regular file", 0},
      {world.path("to-pipe"), Links::Follow, nullptr, "a named pipe", 0},
      {world.path("to-pipe"), Links::Refuse, nullptr, "a symbolic link", 0},
      {"/dev/null", Links::Follow, nullptr, "a device, not a regular file", 0},
      {world.path("to-device"), Links::Follow, nullptr, "a device", 0},
      {world.path("folder"), Links::Follow, nullptr, "a folder", 0},
      {world.path("missing"), Links::Follow, nullptr, "No such file", ENOENT},
      {"", Links::Follow, nullptr, "no file name", ENOENT},
  };
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn(world.path("pipe"), [&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      // bytes starts non-empty, so a refusal must be seen to clear it.
      std::string bytes = "left over", why;
      const bool read = files::readRegularFile(c.path, c.links, bytes, &why);
      // errno is saved right after the call, before the checks below can change it.
      const int error = errno;
      EXPECT_EQ(read, c.read != nullptr);
      if (c.read != nullptr) {
        EXPECT_EQ(bytes, c.read);
        continue;
      }
      EXPECT_EQ(bytes, "");
      EXPECT_EQ(why.rfind(c.path + ": ", 0), 0u) << "the file is named: " << why;
      EXPECT_NE(why.find(c.reason), std::string::npos) << why;
      // When a case gives no errno, any error but ENOENT is accepted, since each such path has
      // something standing there.
      if (c.error != 0) {
        EXPECT_EQ(error, c.error);
      } else {
        EXPECT_NE(error, ENOENT) << "something is there";
      }
      // Paths refused while following links are also refused by openForReading.
      if (c.links == Links::Follow) {
        EXPECT_EQ(files::openForReading(c.path).native(), -1);
      }
    }
  }));

  // Below a folder held open, a link is never followed and a name never
  // reaches further down.
  platform::Descriptor folder(files::openFolder(world.root()));
  ASSERT_TRUE(folder.valid());
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn(world.path("pipe"), [&] {
    std::string why;
    // The optional fourth argument is the name put at the start of the reason, checked below with
    // the "shown/" prefix.
    platform::Descriptor plain(files::openRegularFileIn(folder.get(), "plain.txt", &why));
    EXPECT_TRUE(plain.valid()) << why;
    // "folder/../plain.txt" would reach plain.txt through a subfolder and back, so it is refused
    // like the links and special files.
    for (const char* name : {"to-plain", "pipe", "to-pipe", "folder", "missing", "folder/../plain.txt"}) {
      EXPECT_EQ(files::openRegularFileIn(folder.get(), name, &why, std::string("shown/") + name).native(), -1) << name;
      EXPECT_EQ(why.rfind(std::string("shown/") + name + ": ", 0), 0u) << why;
    }
  }));

  // A limit refuses what is larger, and says so.
  std::string bytes, why;
  // plain.txt holds 5 bytes: a limit of 5 admits it, while 4 refuses it, clears bytes and names
  // the limit in the reason.
  EXPECT_TRUE(files::readRegularFile(world.path("plain.txt"), Links::Follow, bytes, &why, 5));
  EXPECT_FALSE(files::readRegularFile(world.path("plain.txt"), Links::Follow, bytes, &why, 4));
  EXPECT_EQ(bytes, "");
  EXPECT_NE(why.find("larger than 4 bytes"), std::string::npos) << why;
}

TEST(FilesTest, UtcTimesIgnoreTheTimeZoneAndCarryFieldsOver) {
  // A zone eleven hours east of UTC: a conversion through local time would
  // be eleven hours off in every case.
  const char* const saved = std::getenv("TZ");
  // TZ is saved and restored afterwards, since the change affects the whole process.
  const std::string previous = saved != nullptr ? saved : "";
  setenv("TZ", "ZZZ-11", 1);
  tzset();
  struct Case {
    const char* what;
    int year, month, day, hour, minute, second;  // as std::tm counts them
    std::time_t expected;
  };
  // Fields beyond their range carry into the next one: tm_year 123 is 2023, so hour 24 of 31
  // December becomes 1 January 2024 at 00:00, 1704067200, as does minute 60 of 23:00; day 32 of
  // January 2023 is 1 February, 1675209600; month index 14 of 2023 is March 2024, 1709251200.
  const Case cases[] = {
      {"the epoch", 70, 0, 1, 0, 0, 0, 0},
      {"the first DOS date", 80, 0, 1, 0, 0, 0, 315532800},
      {"a leap day", 124, 1, 29, 12, 34, 56, 1709210096},
      {"hour 24", 123, 11, 31, 24, 0, 0, 1704067200},
      {"minute 60", 123, 11, 31, 23, 60, 0, 1704067200},
      {"day 32 of January", 123, 0, 32, 0, 0, 0, 1675209600},
      {"month 15", 123, 14, 1, 0, 0, 0, 1709251200},
      {"the last DOS date", 207, 11, 31, 23, 59, 58, 4354819198},
  };
  for (const Case& c : cases) {
    std::tm fields{};
    fields.tm_year = c.year;
    fields.tm_mon = c.month;
    fields.tm_mday = c.day;
    fields.tm_hour = c.hour;
    fields.tm_min = c.minute;
    fields.tm_sec = c.second;
    EXPECT_EQ(platform::files::utcTime(fields), c.expected) << c.what;
  }
  if (saved != nullptr) {
    setenv("TZ", previous.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}
