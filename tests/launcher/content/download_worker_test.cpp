/*
 * Runs KsContentDownloadBgThread against a catalogue each test writes, then checks the pods
 * folder, its manifest and the library's log. Each test owns a ContentWorld, so the library
 * folder, catalogue, log and content root are private to it. runPass lets one worker finish a
 * whole pass. Other tests destroy the worker, or its QObject parent, while a delayed download is
 * under way. The manifest holds one "id version" line per item, ended by CRLF, and decides what is
 * fetched, kept or removed. The later tests plant links, named pipes and leftover folders in
 * shared places and check that nothing is read, written or removed through them.
 */
#include "launcher/content/ks_content_download_bg_thread.h"

#include <gtest/gtest.h>

#include <iostream>
#include <set>
#include <thread>

#include "content_test_support.h"
#include "platform/folders.h"
#include "support/fifo_watchdog.h"

namespace {

using contenttest::ContentWorld;
using contenttest::readFile;
using contenttest::writeFile;
namespace fs = contenttest::fs;

class DownloadWorker : public ::testing::Test {
 protected:
  // The worker has no parent, and wait fails the test if the pass takes longer than 60000 ms.
  void runPass() {
    KsContentDownloadBgThread worker(nullptr);
    worker.start();
    ASSERT_TRUE(worker.wait(60000));
  }
  // Waits (generously) until the stand-in library has logged the text.
  void waitForLog(const std::string& text) const {
    // Polls every 10 ms for at most 30 seconds. On timeout it returns quietly, so the checks that
    // follow are what report the failure.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (content.kvdLog().find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string manifest() const { return readFile(content.pods() + "manifest.txt"); }
  // A pod counts as held only with both its .swf and .metadata.xml, so both files are written with
  // the same text.
  void holdPod(const std::string& name, const std::string& text) {
    writeFile(content.pods() + name + ".swf", text);
    writeFile(content.pods() + name + ".metadata.xml", text);
  }

  ContentWorld content;
};

// ContentWorld turns the pod player on, so only the wspd items are fetched and the wsnp item is
// ignored.
TEST_F(DownloadWorker, DownloadsNewItemsAndRecordsTheirVersions) {
  content.catalogue(
      "item wspd live p1 v1 Pod One\n"
      "item wspd live p2 2.0 pod2\n"
      "item wsnp live other 1 other\n");
  runPass();
  // The manifest keys on the item id, while the file takes the item's name. Item p1 is named "Pod
  // One", so its file is "Pod One.swf".
  EXPECT_EQ(manifest(), "p1 v1\r\np2 2.0\r\n");
  EXPECT_EQ(readFile(content.pods() + "Pod One.swf"), "swf p1 v1\n");
  EXPECT_TRUE(fs::exists(content.pods() + "pod2.metadata.xml"));
  EXPECT_FALSE(fs::exists(content.pods() + "other.swf"));
  const std::string log = content.kvdLog();
  // The log must show the library being asked for wspd items for product tql in locale en_us,
  // before any download.
  EXPECT_NE(log.find("manager\nproduct tql\nlocale en_us\nitems wspd filter=\n"), std::string::npos) << log;
  EXPECT_NE(log.find("operation cdwn p1\ndownload wspd p1 "), std::string::npos) << log;
}

TEST_F(DownloadWorker, ManifestDecidesWhatIsFetchedAndKept) {
  struct Case {
    const char* name;
    const char* catalogue;
    const char* manifestBefore;
    const char* manifestAfter;
    bool downloadsP1;
    const char* p1File;  // the text of p1.swf afterwards, "" when gone
  };
  // Each case starts with p1 and p2 held as "old". "unchanged" must not download p1. "failed
  // download" asks for v2 but keeps the v1 line and the old file. "withdrawn" removes p1's line
  // and both of its files.
  const Case cases[] = {
      {"unchanged", "item wspd live p1 v1 p1\n", "p1 v1\r\n", "p1 v1\r\n", false, "old"},
      {"new version", "item wspd live p1 v2 p1\n", "p1 v1\r\n", "p1 v2\r\n", true, "swf p1 v2\n"},
      {"failed download", "item wspd live p1 v2 p1\nfail p1\n", "p1 v1\r\n", "p1 v1\r\n", true, "old"},
      {"withdrawn", "item wspd withdrawn p1 v1 p1\nitem wspd live p2 v1 p2\n", "p1 v1\r\np2 v1\r\n", "p2 v1\r\n", false,
       ""},
      // Every item gone: the map is empty and the file is left as it was.
      {"all withdrawn", "item wspd withdrawn p1 v1 p1\n", "p1 v1\r\n", "p1 v1\r\n", false, ""},
      {"unreadable manifest tokens", "item wspd live a 1 p1\n", "a 1 b", "a 1\r\n", false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the pods folder and the log keeps an earlier case's download line from satisfying
    // this case's check.
    fs::remove_all(content.pods());
    fs::remove(content.world.path("kvd.log"));
    content.catalogue(c.catalogue);
    writeFile(content.pods() + "manifest.txt", c.manifestBefore);
    holdPod("p1", "old");
    holdPod("p2", "old");
    runPass();
    EXPECT_EQ(manifest(), c.manifestAfter);
    EXPECT_EQ(content.kvdLog().find("download wspd p1 ") != std::string::npos, c.downloadsP1);
    EXPECT_EQ(readFile(content.pods() + "p1.swf"), c.p1File);
    // The metadata file must exist exactly when the .swf is expected to hold text.
    EXPECT_EQ(fs::exists(content.pods() + "p1.metadata.xml"), std::string(c.p1File) != "");
  }
}

TEST_F(DownloadWorker, CategoryAndFolderFollowThePodPlayer) {
  content.catalogue("item wspd live kvd 1 kvd\nitem wsnp live plain 1 plain\n");
  // With the pod player off, the wsnp category and the "Welcome Screen Non-KVD Pods" folder are
  // used, and the wspd folder is never made.
  podPlayerInUse = false;
  runPass();
  const std::string root = content.root() + "Locale/en_us/";
  EXPECT_EQ(readFile(root + "Welcome Screen Non-KVD Pods/manifest.txt"), "plain 1\r\n");
  EXPECT_FALSE(fs::exists(root + "Welcome Screen Pods"));
  EXPECT_NE(content.kvdLog().find("items wsnp"), std::string::npos);
}

TEST_F(DownloadWorker, WithoutALibraryNothingIsTouched) {
  // Both a manager refusal and a catalogue that cannot be parsed must leave the pods folder
  // uncreated.
  for (const char* catalogue : {"refuse manager\nitem wspd live p1 1 p1\n", "bad line\n"}) {
    content.catalogue(catalogue);
    runPass();
    EXPECT_FALSE(fs::exists(content.pods()));
  }
  // A named pipe for a catalogue: the library refuses it at once.
  const std::string pipe = content.world.path("catalogue/catalogue.txt");
  fs::remove(pipe);
  ASSERT_TRUE(testsupport::plantFifo(pipe));
  // The pass must end without blocking on opening the pipe, and must still make no pods folder.
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn(pipe, [&] { runPass(); }));
  EXPECT_FALSE(fs::exists(content.pods()));
  fs::remove(pipe);
  // A library folder that does not exist has the same outcome: nothing is written.
  content.world.set("ZERIN_LIBRARY_DIR", content.world.path("none"));
  content.catalogue("item wspd live p1 1 p1\n");
  runPass();
  EXPECT_FALSE(fs::exists(content.pods()));
}

TEST_F(DownloadWorker, DownloadsGoToAPrivateFolderThatIsRemoved) {
  // Another user's plant at the old fixed name is neither used nor touched.
  const std::string tmp = content.world.path("tmp");
  fs::create_directories(content.world.path("planted"));
  // A directory link sits at the fixed name tmp/WelcomeScreen. The folder it points to must stay
  // empty.
  fs::create_directory_symlink(content.world.path("planted"), tmp + "/WelcomeScreen");
  content.catalogue("item wspd live p1 1 p1\n");
  runPass();
  EXPECT_TRUE(fs::is_empty(content.world.path("planted")));
  const std::string log = content.kvdLog();
  const size_t at = log.find("download wspd p1 ");
  ASSERT_NE(at, std::string::npos);
  // The folder is whatever follows "download wspd p1 " (17 characters) up to the end of the line.
  // For example, "download wspd p1 /t/WelcomeScreen-Ab12\n" gives "/t/WelcomeScreen-Ab12".
  const std::string folder = log.substr(at + 17, log.find('\n', at) - at - 17);
  // An rfind at position 0 tests for a prefix: the download folder must carry a unique suffix
  // after "WelcomeScreen-".
  EXPECT_EQ(folder.rfind(tmp + "/WelcomeScreen-", 0), 0u) << folder;
  // The private folder must be gone once the pass ends.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(manifest(), "p1 1\r\n");
}

// The content root is open to other users. What they plant in the pods
// folder is replaced, never read or written through: another user's file
// behind a link keeps what it held, and a named pipe is not waited on.
TEST_F(DownloadWorker, WhatIsPlantedInThePodsFolderIsReplacedNeverFollowed) {
  const std::string notes = content.world.path("home/notes");
  struct Case {
    const char* name;
    const char* planted;  // below the pods folder
    bool pipe;            // a named pipe, else a link to the notes
    const char* manifestBefore;
  };
  const Case cases[] = {
      {"a link at the manifest", "manifest.txt", false, nullptr},
      {"a link at the manifest of a stopped pass", "manifest.txt", false, nullptr},
      {"a named pipe at the manifest", "manifest.txt", true, nullptr},
      {"a link at a pod file", "p1.swf", false, "p0 1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content.pods());
    fs::remove(content.world.path("kvd.log"));
    // Read through the link, the notes would say p1 is held already.
    writeFile(notes, "p1 1\r\n");
    fs::create_directories(content.pods());
    if (c.manifestBefore != nullptr) writeFile(content.pods() + "manifest.txt", c.manifestBefore);
    const std::string planted = content.pods() + c.planted;
    if (c.pipe) ASSERT_TRUE(testsupport::plantFifo(planted));
    else fs::create_symlink(notes, planted);
    launchertest::DebugOutput debug;

    // A case whose name contains "stopped" adds a p2 with a 1500 ms delay, and destroys the worker
    // while p2 is downloading.
    const bool stopped = std::string(c.name).find("stopped") != std::string::npos;
    content.catalogue(std::string("item wspd live p1 1 p1\n") +
                      (stopped ? "item wspd live p2 1 p2\ndelay p2 1500\n" : ""));
    EXPECT_TRUE(testsupport::endsWithoutWaitingOn(planted, [&] {
      if (!stopped) {
        runPass();
        return;
      }
      // The worker is destroyed when the lambda returns, after the log shows p2's download has
      // begun.
      KsContentDownloadBgThread worker(nullptr);
      worker.start();
      waitForLog("download wspd p2");
    }));

    EXPECT_EQ(readFile(notes), "p1 1\r\n") << "the link's target is untouched";
    EXPECT_FALSE(fs::is_symlink(planted));
    EXPECT_TRUE(fs::is_regular_file(planted));
    EXPECT_NE(content.kvdLog().find("download wspd p1 "), std::string::npos) << "p1 was not taken as held";
    EXPECT_EQ(readFile(content.pods() + "p1.swf"), "swf p1 1\n");
    // The existing lines come first, then the new items in catalogue order. For "a link at a pod
    // file" the expected manifest is "p0 1\r\np1 1\r\n". A stopped pass still records p2, because
    // its download had already begun.
    const std::string manifestAfter =
        std::string(c.manifestBefore ? c.manifestBefore : "") + "p1 1\r\n" + (stopped ? "p2 1\r\n" : "");
    EXPECT_EQ(manifest(), manifestAfter);
    // Only a planted manifest is reported in the debug output. The message names the kind of thing
    // found there.
    if (std::string(c.planted) == "manifest.txt") {
      const std::string kind = c.pipe ? "a named pipe, not a regular file" : "a symbolic link, which is not followed";
      EXPECT_TRUE(launchertest::DebugOutput::lines().contains(
          QString::fromStdString("content download: manifest not read: " + content.pods() + "manifest.txt: " + kind)))
          << launchertest::DebugOutput::lines().join('\n').toStdString();
    }
  }
}

// A pods folder reached through a link, at the folder itself or on the way
// below the content root, is not used: nothing lands where the link points.
TEST_F(DownloadWorker, APodsFolderReachedThroughALinkIsNotUsed) {
  const std::string outside = content.world.path("home/elsewhere");
  const std::string locale = content.root() + "Locale/en_us/";
  // The link is placed at the pods folder, at the locale folder, or at the Locale root. Each is a
  // point on the way from the content root.
  const struct {
    const char* name;
    std::string link;
  } cases[] = {
      {"the pods folder", locale + "Welcome Screen Pods"},
      {"the locale folder", content.root() + "Locale/en_us"},
      {"the locale root", content.root() + "Locale"},
  };
  content.catalogue("item wspd live p1 1 p1\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(content.root() + "Locale");
    fs::remove_all(outside);
    // The link's target holds what the folders below it would hold.
    fs::create_directories(outside + "/en_us/Welcome Screen Pods");
    // Behind the link, the manifest says p1 is at version 0. A pass that followed the link would
    // fetch p1 and rewrite this file.
    writeFile(outside + "/manifest.txt", "p1 0\r\n");
    fs::create_directories(fs::path(c.link).parent_path());
    fs::create_directory_symlink(outside, c.link);
    // Comparing whole trees before and after catches any file added or removed behind the link,
    // not just a change to the manifest.
    const auto before = contenttest::treeOf(outside);
    launchertest::DebugOutput debug;
    runPass();
    EXPECT_EQ(contenttest::treeOf(outside), before);
    EXPECT_EQ(readFile(outside + "/manifest.txt"), "p1 0\r\n");
    // The pass must give up before any download is asked for, and must say so in the debug output.
    EXPECT_EQ(content.kvdLog().find("download wspd"), std::string::npos);
    EXPECT_TRUE(launchertest::DebugOutput::lines().contains(
        QString::fromStdString("content download: no pods updated: the pods folder " + content.pods() +
                               " cannot be made or reached without following a link")))
        << launchertest::DebugOutput::lines().join('\n').toStdString();
  }
}

// Passes that were killed leave their private folders in the temporary
// folder; the next pass removes this user's leftovers, and nothing else.
TEST_F(DownloadWorker, APassRemovesWhatKilledPassesLeftBehind) {
  const std::string tmp = content.world.path("tmp");
  const std::string outside = content.world.path("home/outside");
  writeFile(outside + "/keep.txt", "keep");
  // Held by another pass that is still running.
  platform::folders::WorkFolder live(tmp, "WelcomeScreen-");
  ASSERT_FALSE(live.path().empty());
  writeFile(live.path() + "/p9.swf", "in use");
  // Left by killed passes.
  writeFile(tmp + "/WelcomeScreen-k1LLed/p1.swf", "partial");
  // Removing this leftover must delete the link itself and not empty the folder it points to.
  // keep.txt is checked afterwards.
  fs::create_directory_symlink(outside, tmp + "/WelcomeScreen-k1LLed/link");
  fs::create_directories(tmp + "/WelcomeScreen-Empty0");
  // Named like one, but not a leftover folder of ours.
  fs::create_directory_symlink(outside, tmp + "/WelcomeScreen-L1nked");
  // Only root can give a folder to another owner, so that case runs only when the test runs as
  // root.
  const bool root = geteuid() == 0;
  if (root) {
    fs::create_directories(tmp + "/WelcomeScreen-0ther1");
    ASSERT_EQ(chown((tmp + "/WelcomeScreen-0ther1").c_str(), 65534, 65534), 0);
  } else {
    std::cout << "another user's folder not tried (needs root to make one)\n";
  }

  content.catalogue("item wspd live p1 1 p1\n");
  runPass();
  EXPECT_EQ(manifest(), "p1 1\r\n");
  EXPECT_FALSE(fs::exists(tmp + "/WelcomeScreen-k1LLed"));
  EXPECT_FALSE(fs::exists(tmp + "/WelcomeScreen-Empty0"));
  EXPECT_TRUE(fs::is_symlink(tmp + "/WelcomeScreen-L1nked"));
  EXPECT_EQ(readFile(outside + "/keep.txt"), "keep");
  EXPECT_EQ(readFile(live.path() + "/p9.swf"), "in use");
  if (root) {
    EXPECT_TRUE(fs::is_directory(tmp + "/WelcomeScreen-0ther1"));
  }
  // Exactly the linked name, the live folder and, as root, the other owner's folder may remain.
  // Anything more, such as this pass's own folder, fails the check.
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(tmp)) left.insert(entry.path().filename().string());
  std::set<std::string> expected = {"WelcomeScreen-L1nked", fs::path(live.path()).filename().string()};
  if (root) expected.insert("WelcomeScreen-0ther1");
  EXPECT_EQ(left, expected) << "the pass's own folder went too";
}

// The delay keeps p2's download running while the worker is destroyed at the end of the block. p2
// still finishes and is recorded, and p3 is never asked for.
TEST_F(DownloadWorker, ExitDuringADownloadStopsAtTheNextItemAndKeepsWhatCame) {
  content.catalogue(
      "item wspd live p1 1 p1\n"
      "item wspd live p2 1 p2\n"
      "item wspd live p3 1 p3\n"
      "delay p2 1500\n");
  {
    KsContentDownloadBgThread worker(nullptr);
    worker.start();
    waitForLog("download wspd p2");
  }  // the launcher exits
  EXPECT_EQ(manifest(), "p1 1\r\np2 1\r\n");
  EXPECT_TRUE(fs::exists(content.pods() + "p2.swf"));
  EXPECT_EQ(content.kvdLog().find("download wspd p3"), std::string::npos);
}

TEST_F(DownloadWorker, WorkerEndsWithItsParent) {
  content.catalogue("item wspd live p1 1 p1\nitem wspd live p2 1 p2\ndelay p1 300\n");
  auto parent = std::make_unique<QObject>();
  // startContentDownload must make the worker a child of the given object. Deleting that parent
  // ends the worker while p1's 300 ms delay runs, so only p1 is recorded.
  startContentDownload(parent.get());
  auto* worker = parent->findChild<KsContentDownloadBgThread*>();
  ASSERT_NE(worker, nullptr);
  waitForLog("download wspd p1");
  parent.reset();
  EXPECT_EQ(manifest(), "p1 1\r\n");
}

TEST_F(DownloadWorker, HostileCatalogueWritesNothingOutsideThePodsFolder) {
  writeFile(content.root() + "Locale/en_us/victim.swf", "victim");
  writeFile(content.root() + "victim.metadata.xml", "victim");
  // A version one MiB long, with a 5000-character name nearby, to test the handling of oversized
  // tokens.
  const std::string hugeVersion(1024 * 1024, '7');
  // Ids and names use "..", absolute paths and backslashes, and withdrawn items name files outside
  // the pods folder. Only "good" may reach the manifest.
  content.catalogue(
      "item wspd live ../../escape 1 ok-name\n"
      "item wspd live fine1 1 ../escape\n"
      "item wspd live fine2 1 ../../escape\n"
      "item wspd live fine3 1 /etc/escape\n"
      "item wspd live fine4 1 a\\..\\..\\escape\n"
      "item wspd live fine5 1 " +
      std::string(5000, 'n') +
      "\n"
      "item wspd live fine6 " +
      hugeVersion +
      " big\n"
      "item wspd withdrawn fine7 1 ../victim\n"
      "item wspd withdrawn fine8 1 ../../../victim\n"
      "item wspd live good 1 good\n");
  // The stand-in writes whatever name it has; the launcher must not let it.
  // (Asking for the pods folder reads the locale, which makes the machine
  // registry before the picture is taken.)
  ASSERT_FALSE(content.pods().empty());
  const auto before = contenttest::treeOf(content.world.root());
  runPass();
  const auto after = contenttest::treeOf(content.world.root());
  // A new path is allowed only under the pods folder, at the log, or as a folder on the way to the
  // pods folder. The last is checked by testing that path plus "/" is a prefix of the pods path.
  for (const std::string& path : after) {
    if (before.count(path) || path.rfind(content.pods(), 0) == 0 || path == content.world.path("kvd.log")) continue;
    // The folders on the way to the pods folder.
    if (content.pods().rfind(path + "/", 0) == 0) continue;
    ADD_FAILURE() << "written outside the pods folder: " << path;
  }
  // The withdrawn items named "../victim" and "../../../victim" must not remove the files already
  // placed outside.
  EXPECT_EQ(readFile(content.root() + "Locale/en_us/victim.swf"), "victim");
  EXPECT_EQ(readFile(content.root() + "victim.metadata.xml"), "victim");
  EXPECT_EQ(manifest(), "good 1\r\n");
}

}  // namespace
