// The welcome screen's test world: the stand-in player with small movies
// written by the test, the player's log read back as call texts, and a
// messaging recorder in place of the messaging library.
#pragma once

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDomDocument>
#include <QFile>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/content/snack_config.h"
#include "launcher/launcher_test_support.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/welcome/welcome_mirla_container.h"
#include "launcher/welcome/welcome_widget.h"
#include "standins/mirplay/swf.h"
#include "support/temp_world.h"
#include "support/test_processes.h"

inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << "{";
  for (const QString& text : list) *out << "\n  " << text.toStdString();
  *out << " }";
}

namespace welcometest {

// The movie functions the host registers; the test movies forward a host
// call of "T_<name>" to the host as a call of <name> with the same
// arguments, so a test can make the movie call any of them.
inline const QStringList kMovieFunctions = {"WelcomeScreen_ContainerInitialized",
                                            "WelcomeScreen_ContainerShowWindow",
                                            "WelcomeScreen_RequestAppClose",
                                            "WelcomeScreen_SetPodGeometry",
                                            "dynamicPodContainer_initModel",
                                            "WelcomeScreenHost_showPod",
                                            "WelcomeScreen_MouseDownInDragger",
                                            "WelcomeScreen_MouseUpInDragger",
                                            "WelcomeScreen_MouseMoveInDragger",
                                            "WelcomeScreen_UpdateStartupApp",
                                            "WelcomeScreen_RequestOrganizer",
                                            "WelcomeScreen_RequestEditor",
                                            "WelcomeScreen_RequestCreate",
                                            "WelcomeScreen_RequestSharing",
                                            "WelcomeScreen_RequestBackupSettings",
                                            "WelcomeScreen_RequestWendlightLaunch",
                                            "invokeAction",
                                            "signinEventHandler",
                                            "forgetMeEventHandler",
                                            "serverUrlChangedEventHandler",
                                            "myAccountEventHandler",
                                            "WelcomeScreen_UpdatePodIndices",
                                            "WelcomeScreen_SafeToQuit",
                                            "WS_CacheLoginInformationToRegistry",
                                            "PodPlayer_resize",
                                            "PodPlayer_Created",
                                            "PodEventDispatched",
                                            "WS_SetCurrentDynamicPodFileName"};

// "name('text', 7, true)" for a call document of the player protocol.
inline QString callText(const QString& xml) {
  QDomDocument document;
  if (!document.setContent(xml)) return QStringLiteral("unreadable: ") + xml;
  const QDomElement invoke = document.documentElement();
  QStringList arguments;
  for (QDomElement a = invoke.firstChildElement(QStringLiteral("arguments")).firstChildElement(); !a.isNull();
       a = a.nextSiblingElement()) {
    if (a.tagName() == QStringLiteral("string")) arguments << QLatin1Char('\'') + a.text() + QLatin1Char('\'');
    else if (a.tagName() == QStringLiteral("number")) arguments << a.text();
    else arguments << a.tagName();
  }
  return invoke.attribute(QStringLiteral("name")) + QLatin1Char('(') + arguments.join(QStringLiteral(", ")) +
         QLatin1Char(')');
}

// Stands in for the messaging library: records the sends and probes in
// order, answers the probes as told and throws where told.
class RecordingMessaging : public LauncherMessaging {
 public:
  void startMessaging() override {}
  void stopMessaging() override {}
  bool pumpMessages() override { return true; }
  bool sendToOrganizer(const QString& script) override { return record("organizer " + script); }
  bool sendToEditor(const QString& script) override { return record("editor " + script); }
  bool waitForOutgoingQueue() override {
    record("wait");
    return queueEmpties;
  }
  bool isOrganizerRunning() override { return running.count("organizer") > 0; }
  bool isEditorRunning() override { return running.count("editor") > 0; }
  bool isVideoEditorRunning() override { return running.count("video") > 0; }
  bool isSyncAgentRunning() override { return running.count("sync") > 0; }
  QString sendScriptToVideoEditor(const QString& script) override {
    record("video " + script);
    return {};
  }
  void restartSyncAgent() override { record("sync RESTART"); }

  QStringList calls;
  std::set<std::string> running;
  // A call that starts with this text throws.
  QString throwOn;
  bool queueEmpties = true;
  // Sends whose call starts with this text are refused (return false).
  QString refuseOn;
  // Sees each call as it is made.
  std::function<void(const QString&)> observer;

 private:
  bool record(const QString& call) {
    calls << call;
    if (observer) observer(call);
    if (!throwOn.isEmpty() && call.startsWith(throwOn)) throw std::runtime_error("cannot deliver");
    return refuseOn.isEmpty() || !call.startsWith(refuseOn);
  }
};

// Every widget made in this world starts a content download, which reads
// the world while it runs: the world ends them before it goes. A world made
// while an earlier world's download is left fails the test, and ends that
// download before it sets anything.
class WelcomeWorld {
 public:
  WelcomeWorld() {
    world.set("ZERIN_LIBRARY_DIR", std::string(ZERIN_BINARY_DIR) + "/bin");
    world.set("ZERIN_MIRPLAY_LOG", world.path("player.log"));
    world.set("ZERIN_KVD_CATALOGUE", world.path("catalogue"));
    world.set("ZERIN_URL_OPENER", std::string(ZERIN_BINARY_DIR) + "/bin/zerin-browser");
    world.set("ZERIN_BROWSER_RECORD", world.path("browser.log"));
    world.unset("ZERIN_SIGNIN_API_HOST");
    world.unset("ZERIN_SIGNIN_WEB_HOST");
    std::filesystem::create_directories(world.path("catalogue"));
    catalogue("");
    setApplicationFolder(QString::fromStdString(world.path("app")));
    auto fake = std::make_unique<RecordingMessaging>();
    messaging = fake.get();
    setLauncherMessaging(std::move(fake));
  }
  ~WelcomeWorld() {
    launchertest::endContentDownloads();
    // The URL openers the widgets started (each records and ends).
    testsupport::waitForChildren();
    setLauncherMessaging(nullptr);
    setApplicationFolder(QString());
    podPlayerInUse = false;
  }
  WelcomeWorld(const WelcomeWorld&) = delete;
  WelcomeWorld& operator=(const WelcomeWorld&) = delete;

  // The stand-in content library's catalogue ("services 0" turns the
  // content services off).
  void catalogue(const std::string& text) {
    QFile file(QString::fromStdString(world.path("catalogue/catalogue.txt")));
    if (file.open(QIODevice::WriteOnly)) file.write(text.c_str());
  }

  // Writes a movie of that size below the program folder, with a script
  // that forwards every "T_" call and the extra lines given.
  void movie(const std::string& relative, int width, int height, const QString& extra = {}) {
    const std::string path = world.path("app/" + relative);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    mirswf::MovieOptions options;
    options.width = width;
    options.height = height;
    options.frameRate = 30;
    ASSERT_TRUE(mirswf::writeMovieFile(path, options));
    QString script;
    for (const QString& name : kMovieFunctions) {
      script += QStringLiteral(
                    "on T_%1 <invoke name=\"%1\" returntype=\"xml\"><arguments>$1$2$3$4$5$6$7$8$9"
                    "</arguments></invoke>\n")
                    .arg(name);
    }
    QFile file(QString::fromStdString(path + ".script"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((script + extra).toUtf8());
  }

  // The three movies in the "Required" folder.
  void requiredMovies() {
    movie("Required/WelcomeScreenContainer.swf", 700, 450);
    movie("Required/WelcomeScreenContainerPreAnnounce.swf", 640, 400);
    movie("Required/PodPlayer.swf", 200, 150);
  }

  // The host's calls to a player, as call texts; the test's own "T_" calls
  // are left out.
  QStringList callsTo(const QtMirlaPlayer* player) const {
    QStringList calls;
    if (player == nullptr || player->handle() == nullptr) return calls;
    const QString prefix = QStringLiteral("85 %1 ").arg(player->handle()->playerWord);
    QFile file(QString::fromStdString(world.path("player.log")));
    if (!file.open(QIODevice::ReadOnly)) return calls;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
      if (!line.startsWith(prefix)) continue;
      const QString call = callText(line.mid(prefix.size()));
      if (!call.startsWith(QStringLiteral("T_"))) calls << call;
    }
    return calls;
  }
  void clearLog() const { QFile::remove(QString::fromStdString(world.path("player.log"))); }

  launchertest::NoContentDownloadLeft noDownloadLeft;
  testsupport::TempWorld world;
  RecordingMessaging* messaging = nullptr;
};

inline WelcomeMirlaContainer* containerOf(const WelcomeWidget& widget) {
  return widget.findChild<WelcomeMirlaContainer*>();
}

// The pod player: the container's own player child.
inline QtMirlaPlayer* podPlayerOf(const WelcomeWidget& widget) {
  const WelcomeMirlaContainer* container = containerOf(widget);
  return container ? container->findChild<QtMirlaPlayer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

// Makes the movie in `player` call the host's function with the arguments.
inline void movieCalls(QtMirlaPlayer* player, const QString& function, QList<QVariant> arguments = {}) {
  ASSERT_NE(player, nullptr);
  player->CallFunction(("T_" + function).toUtf8().constData(), &arguments);
}

inline bool waitFor(const std::function<bool()>& condition) {
  QDeadlineTimer deadline(30000);
  while (!condition()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

}  // namespace welcometest
