/*
 * Provides the process's LauncherMessaging and the free functions the start-up code calls. Each
 * free function fetches the object from a function-local slot, creating the default one on first
 * use, and forwards the call to it. The default prints each send on the debug output, and its pump
 * and queue wait answer true. The base-class probes answer false, so sendToSyncAgent and
 * restartSyncAgent print nothing unless a subclass answers true. setLauncherMessaging swaps the
 * object, so tests can install a recording fake before or after first use.
 */
#include "launcher/launcher_messaging.h"

#include <QDebug>

namespace {

// Prints instead of sending, and answers true from pumpMessages and waitForOutgoingQueue, so a
// caller that waits for them to succeed goes on at once.
class MessagingNotAvailable : public LauncherMessaging {
 public:
  void startMessaging() override { qDebug() << "messaging: not available in this build"; }
  void stopMessaging() override {}
  bool pumpMessages() override { return true; }
  void sendToOrganizer(const QString& script) override { report("tqlorganizer-7.0", script); }
  void sendToEditor(const QString& script) override { report("tqleditor-7.0", script); }
  bool waitForOutgoingQueue() override { return true; }

 private:
  static void report(const char* target, const QString& script) {
    qDebug().noquote() << "messaging: not available; would send to" << target << ":" << script;
  }
};

// A function-local static, built on its first call, so the free functions work whatever order
// static objects are created in; assigning a new object deletes the previous one.
std::unique_ptr<LauncherMessaging>& slot() {
  static std::unique_ptr<LauncherMessaging> messaging;
  return messaging;
}

}  // namespace

std::unique_ptr<LauncherMessaging> makeLauncherMessaging() { return std::make_unique<MessagingNotAvailable>(); }

LauncherMessaging& launcherMessaging() {
  if (!slot()) slot() = makeLauncherMessaging();
  return *slot();
}

void setLauncherMessaging(std::unique_ptr<LauncherMessaging> messaging) { slot() = std::move(messaging); }

void startMessaging() { launcherMessaging().startMessaging(); }

// Catches everything, so shut-down goes on even when an installed object's stopMessaging throws;
// the exception is dropped without a word.
void stopMessaging() {
  try {
    launcherMessaging().stopMessaging();
  } catch (...) {
  }
}

bool pumpMessages() { return launcherMessaging().pumpMessages(); }
void sendToOrganizer(const QString& script) { launcherMessaging().sendToOrganizer(script); }
void sendToEditor(const QString& script) { launcherMessaging().sendToEditor(script); }
bool waitForOutgoingQueue() { return launcherMessaging().waitForOutgoingQueue(); }
void notifySnackInstalled() { launcherMessaging().notifySnackInstalled(); }
bool isOrganizerRunning() { return launcherMessaging().isOrganizerRunning(); }
bool isEditorRunning() { return launcherMessaging().isEditorRunning(); }
bool isVideoEditorRunning() { return launcherMessaging().isVideoEditorRunning(); }
bool isSyncAgentRunning() { return launcherMessaging().isSyncAgentRunning(); }
QString sendScriptToVideoEditor(const QString& script) { return launcherMessaging().sendScriptToVideoEditor(script); }
void sendToSyncAgent(const QString& text) { launcherMessaging().sendToSyncAgent(text); }
void restartSyncAgent() { launcherMessaging().restartSyncAgent(); }

void LauncherMessaging::notifySnackInstalled() {
  qDebug() << "messaging: not available; would tell a running editor: notification('snackInstalled');";
}

namespace {

// Prints that the probe cannot be made and answers false, so callers treat the application as not
// running.
bool cannotAsk(const char* target) {
  qDebug().noquote() << "messaging: not available; cannot ask whether" << target << "runs";
  return false;
}

}  // namespace

bool LauncherMessaging::isOrganizerRunning() { return cannotAsk("tqlorganizer-7.0"); }
bool LauncherMessaging::isEditorRunning() { return cannotAsk("tqleditor-7.0"); }
bool LauncherMessaging::isVideoEditorRunning() { return cannotAsk("kinetraquillory-7.0"); }
bool LauncherMessaging::isSyncAgentRunning() { return cannotAsk("quillorysyncagent-1.0-en_us"); }

QString LauncherMessaging::sendScriptToVideoEditor(const QString& script) {
  qDebug().noquote() << "messaging: not available; would send to kinetraquillory-7.0 :" << script;
  return {};
}

void LauncherMessaging::sendToSyncAgent(const QString& text) {
  // With the base probe answering false this returns at once; only a subclass whose
  // isSyncAgentRunning answers true reaches the print.
  if (!isSyncAgentRunning()) return;
  qDebug().noquote() << "messaging: not available; would send to quillorysyncagent-1.0-en_us :" << text;
}

// Goes through the virtual sendToSyncAgent, so an override of that also changes how restarts are
// sent.
void LauncherMessaging::restartSyncAgent() { sendToSyncAgent(QStringLiteral("RESTART")); }
