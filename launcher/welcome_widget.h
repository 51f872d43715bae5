// The welcome screen inside the main window. In this build it is a plain
// panel that names the product and the start-up choice; the movie-driven
// screen takes its place later.
#pragma once

#include <QLabel>
#include <QString>

class WelcomeWidget : public QLabel {
  Q_OBJECT

 public:
  WelcomeWidget(QWidget* parent, int startupApp);

  int startupApp() const { return startupApp_; }
  // The main window asks before it closes.
  bool canClose() const { return true; }
  // Sign-in events that other applications report.
  void handleKVDNotification(const QString& event);

 private:
  int startupApp_;
};
