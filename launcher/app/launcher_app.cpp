/*
 * Provides the launcher's application object and a process-wide context. The application names
 * itself for the window system and, once startPumpTimer has run, pumps messages on each tick of
 * that timer, swallowing any exception. The context keeps the welcome widget and application in
 * file-level pointers, null until set.
 */
#include "launcher/app/launcher_app.h"

#include <QTimerEvent>

#include "launcher/app/launcher_utils.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/texts/localized_strings.h"

namespace {

// Set by the dialog's constructor and read back through LauncherContext.
WelcomeWidget* contextWelcomeWidget = nullptr;
LauncherWindow::LauncherApp* contextApp = nullptr;

}  // namespace

namespace LauncherWindow {

LauncherApp::LauncherApp(int& argc, char** argv) : QApplication(argc, argv) {
  // The window system names the launcher's windows after the application.
  setApplicationName(applicationId());
}

int LauncherApp::startPumpTimer(int milliseconds) {
  pumpTimerId_ = startTimer(milliseconds);
  return pumpTimerId_;
}

QString LauncherApp::applicationId() const { return QStringLiteral("tqllauncher"); }

void LauncherApp::timerEvent(QTimerEvent* event) {
  // Ticks of any other timer are ignored here.
  if (event->timerId() != pumpTimerId_) return;
  try {
    pumpMessages();
  } catch (...) {
    // The next tick pumps again.
  }
}

}  // namespace LauncherWindow

void LauncherContext::setWelcomeWidget(WelcomeWidget* widget) { contextWelcomeWidget = widget; }
WelcomeWidget* LauncherContext::welcomeWidget() { return contextWelcomeWidget; }
void LauncherContext::setApp(LauncherWindow::LauncherApp* app) { contextApp = app; }
LauncherWindow::LauncherApp* LauncherContext::app() { return contextApp; }

// The short product version fills %1.
QString launcherCaption() {
  return localizedString("$$$/LauncherWindow/AppCaption=Welcome - Tessarine Quillory %1").arg(productVersionShort());
}
