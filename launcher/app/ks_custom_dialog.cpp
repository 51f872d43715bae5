#include "launcher/app/ks_custom_dialog.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPixmap>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>

#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_pixmaps.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/texts/localized_strings.h"
#include "launcher/welcome/welcome_widget.h"

KsCustomDialog::KsCustomDialog(int startupApp, bool modal, QWidget* parent, const char* objectName, bool windowBaseFlag,
                               int iconIndex)
    : QDialog(parent), KsCustomWindowBase(windowBaseFlag), startupApp_(startupApp) {
  setWindowFlags(launcherWindowFlags());
  setObjectName(QString::fromLatin1(objectName));
  setModal(modal);

  bool ok = false;
  if (LauncherPixmaps* cache = launcherPixmaps()) {
    const QImage* icon = cache->image(iconIndex, &ok);
    if (ok) setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
  }
  setWindowTitle(launcherCaption());

  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  bodyLayout_ = new QHBoxLayout;
  welcomeWidget_ = new WelcomeWidget(this, startupApp_);
  LauncherContext::setWelcomeWidget(welcomeWidget_);
  bodyLayout_->addWidget(welcomeWidget_, 0);
  layout->addLayout(bodyLayout_, 0);
}

bool KsCustomDialog::event(QEvent* event) { return QWidget::event(event); }

void KsCustomDialog::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  if (!centreInWorkArea_) return;
  const QRect own(0, 0, width(), height());
  move(workAreaRect().center() - own.center());
}

void KsCustomDialog::closeEvent(QCloseEvent* event) {
  if (welcomeWidget_ && !welcomeWidget_->canClose()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
  // Closing the window ends the launcher. Qt's own quit after the last
  // window's close is only posted, and any window shown before it is carried
  // out (an alert the start-up steps scheduled) gives it up, which would
  // lose the close; the event loop is ended here instead, whatever follows.
  if (event->isAccepted() && QThread::currentThread()->loopLevel() > 0) QCoreApplication::exit(0);
}

Qt::WindowFlags launcherWindowFlags() { return Qt::FramelessWindowHint; }

QRect workAreaRect() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return {};
  return screen->availableGeometry();
}
