// The application object with its messaging pump timer, and the record
// through which main, the main window, the welcome widget and the script
// component find each other.
#pragma once

#include <QApplication>
#include <QString>

class WelcomeWidget;

namespace LauncherWindow {

class LauncherApp : public QApplication {
 public:
  LauncherApp(int& argc, char** argv);

  // Starts the pump timer on this object and returns its id.
  int startPumpTimer(int milliseconds);
  int pumpTimerId() const { return pumpTimerId_; }

  // "tqllauncher": the class of the launcher's window.
  virtual QString applicationId() const;

 protected:
  void timerEvent(QTimerEvent* event) override;

 private:
  int pumpTimerId_ = 0;
};

}  // namespace LauncherWindow

class LauncherContext {
 public:
  static void setWelcomeWidget(WelcomeWidget* widget);
  static WelcomeWidget* welcomeWidget();
  static void setApp(LauncherWindow::LauncherApp* app);
  static LauncherWindow::LauncherApp* app();
};

// The window caption, "Welcome - Tessarine Quillory 7.0" in English.
QString launcherCaption();
