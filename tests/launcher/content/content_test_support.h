// A private world for the content tests: the test's own machine root and
// hives, the stand-in content library with a catalogue of the test's own,
// and helpers for files.
#pragma once

#include <QString>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "launcher/content/snack_config.h"
#include "launcher/launcher_test_support.h"
#include "launcher/messaging/launcher_messaging.h"
#include "support/temp_world.h"

namespace contenttest {

namespace fs = std::filesystem;

inline void writeFile(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string readFile(const std::string& path) { return launchertest::readFile(path); }

// Every path below a folder, links included but not followed.
inline std::set<std::string> treeOf(const std::string& folder) {
  std::set<std::string> paths;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(folder, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    paths.insert(it->path().string());
  }
  return paths;
}

class ContentWorld {
 public:
  ContentWorld() {
    launchertest::app();
    world.set("ZERIN_LIBRARY_DIR", std::string(ZERIN_BINARY_DIR) + "/bin");
    world.set("ZERIN_KVD_CATALOGUE", world.path("catalogue"));
    world.set("ZERIN_KVD_LOG", world.path("kvd.log"));
    fs::create_directories(world.path("catalogue"));
    podPlayerInUse = true;
  }
  ~ContentWorld() { podPlayerInUse = false; }

  void catalogue(const std::string& text) { writeFile(world.path("catalogue/catalogue.txt"), text); }
  std::string kvdLog() const { return readFile(world.path("kvd.log")); }
  // The content root with "/" at the end.
  std::string root() const { return contentRoot().toStdString(); }
  std::string pods() const { return podsFolder().toStdString(); }

  testsupport::TempWorld world;
};

// Records what the launcher would send instead of sending it.
class RecordingMessaging : public LauncherMessaging {
 public:
  void startMessaging() override {}
  void stopMessaging() override {}
  bool pumpMessages() override { return true; }
  bool sendToOrganizer(const QString&) override { return true; }
  bool sendToEditor(const QString&) override { return true; }
  bool waitForOutgoingQueue() override { return true; }
  void notifySnackInstalled() override { ++*snackNotices; }

  std::shared_ptr<int> snackNotices = std::make_shared<int>(0);
};

// Puts a recorder in place of the process's messaging for a test's life.
class MessagingRecorder {
 public:
  MessagingRecorder() {
    auto messaging = std::make_unique<RecordingMessaging>();
    notices_ = messaging->snackNotices;
    setLauncherMessaging(std::move(messaging));
  }
  ~MessagingRecorder() { setLauncherMessaging(nullptr); }
  int snackNotices() const { return *notices_; }

 private:
  std::shared_ptr<int> notices_;
};

}  // namespace contenttest
