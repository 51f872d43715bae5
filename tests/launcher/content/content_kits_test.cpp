#include "launcher/content/content_kits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>

#include "content_test_support.h"
#include "filemonitor/standin_service.h"
#include "support/child_process.h"
#include "support/mount.h"
#include "zipreader/zip_fixture.h"

namespace {

namespace fs = contenttest::fs;
using contenttest::readFile;

class ContentKits : public ::testing::Test {
 protected:
  // root() ends with a slash, as this and the other concatenations rely on.
  std::string kits() const { return content.root() + "Locale/en_us/Kits/"; }
  void addKit(const std::string& name, const std::vector<ziptest::Entry>& entries) {
    fs::create_directories(kits());
    ziptest::writeArchive(kits() + name, entries);
  }
  // skipRegistration defaults to true, so most tests unpack without contacting the folder service;
  // the root is passed as UTF-16, converted through QString.
  bool install(bool skipRegistration = true) {
    return InstallContentKits(QString::fromStdString(content.root()).toStdU16String(), skipRegistration);
  }

  contenttest::ContentWorld content;
};

TEST_F(ContentKits, NoKitsUnpacksNothing) {
  // Covers both a missing Kits folder and one holding only a file that is no .zip: each reports
  // false.
  EXPECT_FALSE(install());
  fs::create_directories(kits());
  contenttest::writeFile(kits() + "readme.txt", "not a kit");
  EXPECT_FALSE(install());
}

TEST_F(ContentKits, KitIsUnpackedOnceUntilItsMarkerGoes) {
  addKit("Flowers.zip", {{"flowers.txt", "one"}});
  EXPECT_TRUE(install());
  EXPECT_EQ(readFile(content.root() + "flowers.txt"), "one");
  EXPECT_TRUE(fs::is_regular_file(kits() + "Flowers.zip.upk"));
  // The marker is the kit's file name with .upk appended, and it holds no bytes.
  EXPECT_EQ(fs::file_size(kits() + "Flowers.zip.upk"), 0u);

  addKit("Flowers.zip", {{"flowers.txt", "two"}});
  // A new archive under the same name is skipped while the marker stands, and install reports
  // false because nothing was unpacked.
  EXPECT_FALSE(install());
  EXPECT_EQ(readFile(content.root() + "flowers.txt"), "one");

  fs::remove(kits() + "Flowers.zip.upk");
  // Removing the marker is what makes the kit unpack again, overwriting the earlier file.
  EXPECT_TRUE(install());
  EXPECT_EQ(readFile(content.root() + "flowers.txt"), "two");
}

TEST_F(ContentKits, InvalidKitGetsNoMarkerAndIsTriedAgain) {
  fs::create_directories(kits());
  contenttest::writeFile(kits() + "Broken.zip", "this is no archive");
  EXPECT_FALSE(install());
  // With no marker, the next run tries this kit again.
  EXPECT_FALSE(fs::exists(kits() + "Broken.zip.upk"));
}

TEST_F(ContentKits, EntriesLandBelowTheRootOnly) {
  // The .., drive-prefix, leading-slash and backslash .. entries each point outside the root; the
  // high 16 bits of the external attributes carry the Unix mode 0100444, a read-only regular file.
  addKit("Themes.zip", {
                           ziptest::folder("themes/"),
                           {"themes/a.txt", "a", 0100444u << 16},
                           {"../evil.txt", "evil"},
                           {"C:/x.txt", "x"},
                           {"/abs.txt", "abs"},
                           {"frames\\..\\..\\back.txt", "back"},
                           // No folder entries: a common zip tool writes none.
                           {"Photo Fabrillas/frames/deep/b.txt", "b"},
                       });
  EXPECT_TRUE(install());
  EXPECT_TRUE(fs::is_directory(content.root() + "themes"));
  EXPECT_EQ(readFile(content.root() + "themes/a.txt"), "a");
  struct stat st {};
  ASSERT_EQ(stat((content.root() + "themes/a.txt").c_str(), &st), 0);
  // The read-only mode from the archive is not kept: the owner can still write.
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_EQ(readFile(content.root() + "Photo Fabrillas/frames/deep/b.txt"), "b");
  // root() ends with a slash, so the first parent_path only strips it and the second gives the
  // folder holding the root, where ../evil.txt and frames\..\..\back.txt would land.
  const std::string above = fs::path(content.root()).parent_path().parent_path().string();
  EXPECT_FALSE(fs::exists(above + "/evil.txt"));
  EXPECT_FALSE(fs::exists(above + "/back.txt"));
  EXPECT_FALSE(fs::exists("/abs.txt"));
  // The drive-prefixed and absolute entries are dropped: they are neither kept as a C: folder nor
  // rebased into the root.
  EXPECT_FALSE(fs::exists(content.root() + "C:"));
  EXPECT_FALSE(fs::exists(content.root() + "abs.txt"));
}

TEST_F(ContentKits, NothingIsWrittenThroughALinkInTheRoot) {
  const std::string outside = content.world.path("outside");
  fs::create_directories(outside);
  fs::create_directories(content.root());
  // A folder link inside the root that points outside it, used by three of the kit's entries.
  fs::create_directory_symlink(outside, content.root() + "linked");
  contenttest::writeFile(content.world.path("target.txt"), "kept");
  fs::create_symlink(content.world.path("target.txt"), content.root() + "file-link.txt");
  addKit("Linked.zip",
         {{"linked/c.txt", "c"}, {"linked/sub/d.txt", "d"}, ziptest::folder("linked/e/"), {"file-link.txt", "new"}});
  EXPECT_TRUE(install());
  // Nothing reached the outside folder: not c.txt, not sub/d.txt and not the e/ folder.
  EXPECT_TRUE(fs::is_empty(outside));
  // A link where a file goes is replaced, not written through.
  EXPECT_EQ(readFile(content.world.path("target.txt")), "kept");
  EXPECT_FALSE(fs::is_symlink(content.root() + "file-link.txt"));
  EXPECT_EQ(readFile(content.root() + "file-link.txt"), "new");
}

// An entry whose data does not check out leaves no file of its own, and the
// file it was to replace as it was.
TEST_F(ContentKits, ABadEntryLeavesNoPartialFile) {
  fs::create_directories(kits());
  fs::create_directories(content.root() + "themes");
  contenttest::writeFile(content.root() + "themes/kept.txt", "old");
  // Both entries carry this text so the nested withCorruptData calls can damage their stored
  // bytes; good.txt stays intact.
  const std::string data = "DATA-WHOSE-CHECK-SUM-WILL-FAIL";
  const auto bytes = ziptest::archiveBytes(content.world.path(""),
                                           {{"themes/kept.txt", data, ziptest::kUnixFile, ziptest::kDefaultDos, {}, 0},
                                            {"themes/new.txt", data, ziptest::kUnixFile, ziptest::kDefaultDos, {}, 0},
                                            {"themes/good.txt", "good"}});
  ziptest::writeBytes(kits() + "Bad.zip", ziptest::withCorruptData(ziptest::withCorruptData(bytes, data), data));
  // The kit as a whole still counts as unpacked, and good.txt, which follows the bad entries, is
  // written.
  EXPECT_TRUE(install());
  EXPECT_EQ(readFile(content.root() + "themes/kept.txt"), "old");
  EXPECT_EQ(readFile(content.root() + "themes/good.txt"), "good");
  // No temporary or leftover file remains in themes, only the two expected names.
  EXPECT_THAT(ziptest::treeOf(content.root() + "themes"), testing::ElementsAre("good.txt", "kept.txt"));
}

// A kill in the middle of an entry leaves no file cut short under its name
// (the kit's marker is written first, so nothing would ever mend one): the
// entries before it are whole, the file it was to replace is as it was.
TEST_F(ContentKits, AKillMidEntryLeavesNoPartialFile) {
  // 1 MiB, that is 1048576 bytes, well past the 65536-byte write point where the run is killed.
  const std::string big = ziptest::noiseText(1 << 20, 5);
  // Runs once with nothing at big.txt and once over an old copy, clearing the root each time.
  for (const bool oldFile : {false, true}) {
    SCOPED_TRACE(oldFile ? "over an old file" : "where nothing stood");
    fs::remove_all(content.root());
    addKit("Big.zip", {{"themes/small.txt", "small"}, {"themes/big.txt", big}});
    if (oldFile) contenttest::writeFile(content.root() + "themes/big.txt", "old");
    // The install run is expected to end by SIGKILL once writes go past 64 * 1024 bytes.
    EXPECT_EQ(ziptest::killedAtWriteBeyond(64 * 1024, [&] { install(); }), SIGKILL);
    EXPECT_TRUE(fs::exists(kits() + "Big.zip.upk"));
    // small.txt comes first in the archive, so it was finished before the kill.
    EXPECT_EQ(readFile(content.root() + "themes/small.txt"), "small");
    if (oldFile) {
      EXPECT_EQ(readFile(content.root() + "themes/big.txt"), "old");
    } else {
      EXPECT_FALSE(fs::exists(content.root() + "themes/big.txt"));
    }
  }
}

// An entry whose folder could not take its data (a full disk, a file-size
// limit) says so, naming the entry, the folder it was to go to and the
// system's reason; "did not check out" is kept for data whose check sum does
// not match. Each kit is unpacked in a forked child, which sets up the fault.
TEST_F(ContentKits, AnEntryThatCannotBeWrittenSaysWhyAndWhere) {
  // Far larger than both the 65536-byte size limit and the 64k tmpfs set up below.
  const std::string big = ziptest::noiseText(1 << 20, 7);
  const std::string data = "DATA-WHOSE-CHECK-SUM-WILL-FAIL";
  const auto bigKit =
      ziptest::archiveBytes(content.world.path(""), {{"themes/small.txt", "small"}, {"themes/big.bin", big}});
  const auto badKit = ziptest::withCorruptData(
      ziptest::archiveBytes(
          content.world.path(""),
          {{"themes/small.txt", "small"}, {"themes/bad.bin", data, ziptest::kUnixFile, ziptest::kDefaultDos, {}, 0}}),
      data);
  using Fault = std::function<bool(std::unique_ptr<testsupport::Mount> & mounted)>;
  // The fault for the check-sum case, where there is nothing to set up.
  const Fault none = [](std::unique_ptr<testsupport::Mount>&) { return true; };
  struct Case {
    const char* what;
    bool needsRoot;
    Fault fault;
    std::vector<uint8_t> kit;
    std::string entry;
    // The system's reason for a failed write; none for bad data.
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"past the file-size limit", false,
       [](std::unique_ptr<testsupport::Mount>&) {
         // Ignored, the signal leaves the write its error instead.
         const rlimit size{64 * 1024, 64 * 1024};
         // The soft and hard limits are both 65536 bytes, so big.bin's 1 MiB crosses them while
         // small.txt fits.
         return std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &size) == 0;
       },
       bigKit, "themes/big.bin", std::strerror(EFBIG)},
      {"on a full file system", true,
       [&](std::unique_ptr<testsupport::Mount>& mounted) {
         // Mounted over the themes folder and held by the child's unique_ptr for the whole run;
         // small.txt fits and big.bin runs out of room.
         mounted = testsupport::Mount::tmpfs(content.root() + "themes", "size=64k");
         return mounted != nullptr;
       },
       bigKit, "themes/big.bin", std::strerror(ENOSPC)},
      {"a bad check sum", false, none, badKit, "themes/bad.bin", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only the tmpfs case needs root; without root it is skipped with a printed note rather than
    // failed.
    if (c.needsRoot && geteuid() != 0) {
      std::printf("skipped: needs root to mount a small file system (%s)\n", c.what);
      continue;
    }
    // Every case starts from an empty root with the Kits and themes folders made again.
    fs::remove_all(content.root());
    fs::create_directories(kits());
    fs::create_directories(content.root() + "themes");
    ziptest::writeBytes(kits() + "Kit.zip", c.kit);
    // The forked child writes its debug lines here, because its memory is not shared with the
    // parent.
    const std::string said = content.world.path("said.txt");
    // The exit codes tell the failures apart: 10 for a fault that could not be set up, 11 for an
    // install that returned false, 12 for a file that could not be written, and 0 for success.
    const int code = testsupport::runInChild([&] {
      std::unique_ptr<testsupport::Mount> mounted;
      if (!c.fault(mounted)) return 10;
      launchertest::DebugOutput output;
      if (!install()) return 11;
      std::ofstream out(said, std::ios::trunc);
      for (const QString& line : output.lines()) out << line.toStdString() << '\n';
      return out.flush() ? 0 : 12;
    });
    ASSERT_EQ(code, 0) << "the child could not set up the fault or unpack the kit";
    // SkipEmptyParts drops the empty piece after the final newline, so one message gives one line.
    const QStringList lines = QString::fromStdString(readFile(said)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << readFile(said);
    const QString& line = lines[0];
    EXPECT_TRUE(line.contains(QString::fromStdString(c.entry))) << line.toStdString();
    if (c.reason) {
      EXPECT_TRUE(line.contains(QString::fromStdString(content.root() + "themes"))) << line.toStdString();
      // Matched ignoring case against strerror's text for EFBIG or ENOSPC.
      EXPECT_TRUE(line.contains(QString::fromStdString(*c.reason), Qt::CaseInsensitive)) << line.toStdString();
      EXPECT_FALSE(line.contains(QLatin1String("did not check out"))) << line.toStdString();
    } else {
      EXPECT_TRUE(line.contains(QLatin1String("did not check out"))) << line.toStdString();
    }
  }
}

// A named pipe, a device or a link named like a kit is refused with a word,
// never opened in a way that could wait, and gets no marker.
TEST_F(ContentKits, AKitPathThatIsNoRegularFileIsRefused) {
  fs::create_directories(kits());
  ziptest::writeArchive(content.world.path("real.zip"), {{"linked.txt", "l"}});
  struct Case {
    const char* what;
    std::function<bool(const std::string& path)> make;
    const char* said;
  } cases[] = {
      {"a named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; }, "named pipe"},
      {"a device", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }, "device"},
      {"a link to a kit",
       [&](const std::string& p) { return symlink(content.world.path("real.zip").c_str(), p.c_str()) == 0; },
       "symbolic link"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = kits() + "Odd.zip";
    // Removed before each case so that the kind of file made for the previous case is not left
    // behind.
    fs::remove(path);
    // Making a device node usually needs privileges; when any make fails, the case is skipped with
    // errno's text.
    if (!c.make(path)) {
      std::printf("skipped: cannot make %s here (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    launchertest::DebugOutput output;
    EXPECT_FALSE(install());
    EXPECT_FALSE(fs::exists(kits() + "Odd.zip.upk"));
    // Even the link to a valid archive is not unpacked: linked.txt never appears.
    EXPECT_FALSE(fs::exists(content.root() + "linked.txt"));
    // There is exactly one line, and it names both the kit's path and the kind of file found
    // there.
    ASSERT_EQ(output.lines().size(), 1);
    EXPECT_TRUE(output.lines()[0].contains(QString::fromStdString(path))) << output.lines()[0].toStdString();
    EXPECT_TRUE(output.lines()[0].contains(QLatin1String(c.said))) << output.lines()[0].toStdString();
  }
}

// Whatever stands where an entry goes that is no file (a named pipe, a
// device) is never opened or replaced: that entry is refused with a word,
// the others are written.
TEST_F(ContentKits, ANamedPipeOrDeviceWhereAnEntryGoesIsRefused) {
  struct Case {
    const char* what;
    std::string at;
    std::function<bool(const std::string& path)> make;
    // These entries are expected to be written; a pipe standing at the themes folder leaves only
    // c.txt.
    std::vector<std::string> written;
  } cases[] = {
      {"a named pipe at a file",
       "themes/a.txt",
       [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       {"themes/b.txt", "c.txt"}},
      {"a device at a file",
       "themes/a.txt",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; },
       {"themes/b.txt", "c.txt"}},
      {"a named pipe at a folder",
       "themes",
       [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
       {"c.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(content.root());
    // The kit is added again after remove_all, since the whole root, Kits folder included, is
    // gone.
    addKit("Piped.zip", {{"themes/a.txt", "a"}, {"themes/b.txt", "b"}, {"c.txt", "c"}});
    fs::create_directories(content.root() + "themes");
    const std::string at = content.root() + c.at;
    // The folder or file just made is removed so that the pipe or device can take its place.
    fs::remove(at);
    if (!c.make(at)) {
      std::printf("skipped: cannot make %s here (%s)\n", c.what, std::strerror(errno));
      continue;
    }
    launchertest::DebugOutput output;
    // Still true, since the other entries were unpacked.
    EXPECT_TRUE(install());
    // What stands there is still neither a regular file nor a folder, so it was not replaced.
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(at)));
    EXPECT_FALSE(fs::is_directory(fs::symlink_status(at)));
    for (const std::string& name : c.written) {
      // Each file's content is the letter five characters from the end of its name: themes/b.txt
      // has 12 characters, so index 7 gives b, and c.txt gives c at index 0.
      EXPECT_EQ(readFile(content.root() + name), name.substr(name.size() - 5, 1)) << name;
    }
    EXPECT_FALSE(output.lines().isEmpty());
  }
  // The word names the entry and what stands there.
  fs::remove_all(content.root());
  addKit("Piped.zip", {{"themes/a.txt", "a"}});
  fs::create_directories(content.root() + "themes");
  ASSERT_EQ(mkfifo((content.root() + "themes/a.txt").c_str(), 0600), 0);
  launchertest::DebugOutput output;
  EXPECT_TRUE(install());
  ASSERT_EQ(output.lines().size(), 1);
  EXPECT_TRUE(output.lines()[0].contains(QLatin1String("named pipe"))) << output.lines()[0].toStdString();
  EXPECT_TRUE(output.lines()[0].contains(QLatin1String("themes/a.txt"))) << output.lines()[0].toStdString();
}

TEST_F(ContentKits, KitsAreUnpackedWithTheServiceStopped) {
  fs::create_directories(content.root() + "Photo Fabrillas/frames");
  addKit("Flowers.zip", {{"flowers.txt", "f"}});
  EXPECT_FALSE(RegisterContentFolders(QString::fromStdString(content.root()).toStdU16String()));
  EXPECT_TRUE(install(false));
  EXPECT_EQ(readFile(content.root() + "flowers.txt"), "f");
}

TEST_F(ContentKits, EachExistingFolderIsOneRequestAfterTheGreeting) {
  const std::u16string root = QString::fromStdString(content.root()).toStdU16String();
  fs::create_directories(content.root() + "Photo Fabrillas/frames");
  // A file of a category's name is not a folder.
  contenttest::writeFile(content.root() + "Photo Fabrillas/themes", "");
  {
    testsupport::StandInService service(content.world, {"--session", "77"});
    EXPECT_TRUE(RegisterContentFolders(root));
    const auto requests = service.requests();
    // Only frames is a folder; themes is a file, so exactly one folder request follows the
    // greeting.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header.type, ZAsrv::MsgHello);
    ZAsrv::MessageBuffer expected;
    // The expected bytes are built with the tag id the request itself carried, so the comparison
    // checks the session, the path and the flags.
    ZAsrv::BuildFoldersWithFlags(expected, requests[1].header.tagId, 77, {root + u"Photo Fabrillas/frames"}, 1, 1, 1);
    EXPECT_EQ(requests[1].bytes, expected);
  }
  // Both halves of the table, in its order.
  fs::create_directories(content.root() + "Locale/en_us/Photo Fabrillas/backgrounds");
  fs::create_directories(content.root() + "Photo Fabrillas/backgrounds");
  // The previous service's record is deleted so the new service's requests start from nothing.
  fs::remove(content.world.path("requests.bin"));
  testsupport::StandInService service(content.world, {"--session", "78"});
  EXPECT_TRUE(RegisterContentFolders(root));
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 4u);
  // The two root-level folders come first, backgrounds before frames, then the locale folder.
  const std::u16string order[] = {u"Photo Fabrillas/backgrounds", u"Photo Fabrillas/frames",
                                  u"Locale/en_us/Photo Fabrillas/backgrounds"};
  // requests[i + 1] skips the greeting at index 0.
  for (size_t i = 0; i < 3; ++i) {
    ZAsrv::MessageBuffer expected;
    ZAsrv::BuildFoldersWithFlags(expected, requests[i + 1].header.tagId, 78, {root + order[i]}, 1, 1, 1);
    EXPECT_EQ(requests[i + 1].bytes, expected) << i;
  }
}

TEST_F(ContentKits, RefusedReplyEndsTheRegistration) {
  const std::u16string root = QString::fromStdString(content.root()).toStdU16String();
  fs::create_directories(content.root() + "Photo Fabrillas/backgrounds");
  fs::create_directories(content.root() + "Photo Fabrillas/frames");
  testsupport::StandInService service(content.world, {"--fault", "2=error:5"});
  EXPECT_FALSE(RegisterContentFolders(root));
  // Only the greeting and the first folder were sent: after the refused reply, the second folder
  // is never requested.
  EXPECT_EQ(service.requests().size(), 2u);
}

}  // namespace
