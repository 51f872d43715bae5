// The launcher's only window: frameless and not modal, holding the welcome
// widget. Created hidden; the welcome widget shows it.
#pragma once

#include <QDialog>
#include <QRect>

class QHBoxLayout;
class WelcomeWidget;

class KsCustomWindowBase {
 public:
  explicit KsCustomWindowBase(bool flag) : flag_(flag) {}
  virtual ~KsCustomWindowBase() = default;
  virtual bool windowBaseFlag() const { return flag_; }

 private:
  bool flag_;
};

class KsCustomDialog : public QDialog, public KsCustomWindowBase {
  Q_OBJECT

 public:
  KsCustomDialog(int startupApp, bool modal, QWidget* parent, const char* objectName, bool windowBaseFlag,
                 int iconIndex);

  void setCentreInWorkArea(bool on) { centreInWorkArea_ = on; }
  WelcomeWidget* welcomeWidget() const { return welcomeWidget_; }

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  int startupApp_;
  QHBoxLayout* bodyLayout_ = nullptr;
  WelcomeWidget* welcomeWidget_ = nullptr;
  bool centreInWorkArea_ = false;
};

Qt::WindowFlags launcherWindowFlags();
// The desktop's work area: the primary screen's available geometry (whose
// right and bottom are the last pixels inside it).
QRect workAreaRect();
