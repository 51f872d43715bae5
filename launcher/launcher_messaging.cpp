#include "launcher/launcher_messaging.h"

#include <QDebug>

namespace {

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

void LauncherMessaging::notifySnackInstalled() {
  qDebug() << "messaging: not available; would tell a running editor: notification('snackInstalled');";
}
