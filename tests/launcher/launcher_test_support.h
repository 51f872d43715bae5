// Shared helpers of the launcher tests: the one application object of the
// test process, the content downloads hung below it, a recorder of message
// boxes, and waiting for files.
#pragma once

#include <gtest/gtest.h>

#include <QList>
#include <QStringList>
#include <QtGlobal>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/app/launcher_app.h"
#include "launcher/app/message_box.h"
#include "launcher/content/ks_content_download_bg_thread.h"

namespace launchertest {

inline LauncherWindow::LauncherApp& app() {
  static int argc = 1;
  static char name[] = "launcher_tests";
  static char* argv[] = {name, nullptr};
  // Widget tests never need a display.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static auto* instance = [] {
    auto* created = new LauncherWindow::LauncherApp(argc, argv);
    // As main does: the welcome widget's download worker hangs below it.
    LauncherContext::setApp(created);
    return created;
  }();
  return *instance;
}

// The content downloads that welcome widgets started. Their parent is the
// application object, as in the launcher, where they end with it; here that
// object lives as long as the process, so a download outlives the widget
// and the test that made it.
inline QList<KsContentDownloadBgThread*> contentDownloads() {
  const QObject* parent = LauncherContext::app();
  if (parent == nullptr) return {};
  return parent->findChildren<KsContentDownloadBgThread*>(Qt::FindDirectChildrenOnly);
}

// Ends every content download: each is asked to stop and waited for (its
// destructor does both). A download reads the test's world (the
// environment, the registry hives, the content folders), so a test that
// made a welcome widget calls this before its world goes or changes.
inline void endContentDownloads() {
  for (KsContentDownloadBgThread* download : contentDownloads()) delete download;
}

// Where a test's world is made: a download that an earlier test left fails
// the test, and is ended before it can read the world being set up.
inline void expectNoContentDownloadLeft() {
  EXPECT_TRUE(contentDownloads().isEmpty()) << "a content download of an earlier world was left";
  endContentDownloads();
}

// Declared before a test world's TempWorld, whose making sets the
// environment: makes that check first.
struct NoContentDownloadLeft {
  NoContentDownloadLeft() {
    app();
    expectNoContentDownloadLeft();
  }
};

// Records every box instead of showing it, and answers with `answer`.
class BoxRecorder {
 public:
  explicit BoxRecorder(int answer = 0) {
    setBoxPresenter([this, answer](const BoxRequest& request) {
      boxes.push_back(request);
      return answer;
    });
  }
  ~BoxRecorder() { setBoxPresenter({}); }
  BoxRecorder(const BoxRecorder&) = delete;
  BoxRecorder& operator=(const BoxRecorder&) = delete;

  std::vector<BoxRequest> boxes;
};

// Collects Qt's debug output while it lives; starts empty.
class DebugOutput {
 public:
  DebugOutput() {
    lines().clear();
    previous_ = qInstallMessageHandler(&DebugOutput::record);
  }
  ~DebugOutput() { qInstallMessageHandler(previous_); }
  DebugOutput(const DebugOutput&) = delete;
  DebugOutput& operator=(const DebugOutput&) = delete;
  static QStringList& lines() {
    static QStringList all;
    return all;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& text) { lines() << text; }
  QtMessageHandler previous_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits until the file holds at least `lines` lines (generous time-out).
inline std::vector<std::string> waitForLines(const std::string& path, size_t lines) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::string> got;
  for (;;) {
    got.clear();
    std::istringstream in(readFile(path));
    for (std::string line; std::getline(in, line);) got.push_back(line);
    if (got.size() >= lines || std::chrono::steady_clock::now() > deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

inline std::string serviceControlStandIn() { return std::string(ZERIN_BINARY_DIR) + "/bin/zerin-sc"; }

}  // namespace launchertest
