/*
 * Builds the welcome screen around a container movie and, when content services are on, a pod
 * player placed over it. If a movie file cannot be found, the window is shown and a deferred alert
 * closes it. Each movie's named functions are routed to this widget's slots through fixed tables.
 * The container's init call and the pod player's creation call each set a readiness flag, and the
 * start-up calls go out only once both flags are set. The remaining slots size and show the
 * window, drag it by the movie's top strip, set cursors and pass pod events and settings along.
 */
#include "launcher/welcome/welcome_widget.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QVBoxLayout>

#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/startup.h"
#include "launcher/content/content_library.h"
#include "launcher/content/ks_content_download_bg_thread.h"
#include "launcher/content/musewell_browser.h"
#include "launcher/content/snack_config.h"
#include "launcher/welcome/welcome_mirla_container.h"

namespace {

const QString kContainerMovie = QStringLiteral("WelcomeScreenContainer.swf");
const QString kReducedContainerMovie = QStringLiteral("WelcomeScreenContainerPreAnnounce.swf");
const QString kPodMovie = QStringLiteral("PodPlayer.swf");

// The player option the welcome screen's movies play with (the binding sets
// 0 for every player).
constexpr int kWelcomeMovieOption = 3;

// The movie's cursor ids that the welcome screen shows a shape for: the
// arrow, the pointing hand (two ids ask for it) and the I-beam. Any other id
// (1, above 4, negative) leaves the cursor as it is.
enum MovieCursorId : MPCursor {
  // Ids the movie sends through cursorChangeRequest; slotMirlaCursorChange maps them to Qt cursor
  // shapes.
  kArrowCursorId = 0,
  kHandCursorId = 2,
  kOtherHandCursorId = 3,
  kIBeamCursorId = 4,
};

// The movie's functions and the slots that receive them, in the order they
// are registered.
struct MovieFunction {
  // The function name as the movie calls it; it must match the movie exactly.
  const char* name;
  // The name of a slot on the receiver, passed to registerCallback as text, so a misspelt name is
  // not caught when this compiles.
  const char* slot;
};

// Registered on the container movie in every case where it loads.
constexpr MovieFunction kContainerFunctions[] = {
    {"WelcomeScreen_ContainerInitialized", "slotMirlaInit"},
    {"WelcomeScreen_ContainerShowWindow", "slotShowWindow"},
    {"WelcomeScreen_RequestAppClose", "slotMirlaRequestAppClose"},
    {"WelcomeScreen_SetPodGeometry", "slotWelcomeScreen_SetPodGeometry"},
    {"dynamicPodContainer_initModel", "slotDynamicPodContainer_initModel"},
    {"WelcomeScreenHost_showPod", "slotWelcomeScreenHost_showPod"},
    {"WelcomeScreen_MouseDownInDragger", "slotMirlaMouseDownEvent"},
    {"WelcomeScreen_MouseUpInDragger", "slotMirlaMouseUpEvent"},
    {"WelcomeScreen_MouseMoveInDragger", "slotMirlaMouseMoveEvent"},
    {"WelcomeScreen_UpdateStartupApp", "slotMirlaUpdateStartupApp"},
    {"WelcomeScreen_RequestOrganizer", "slotMirlaRequestOrganizer"},
    {"WelcomeScreen_RequestEditor", "slotMirlaRequestEditor"},
    {"WelcomeScreen_RequestCreate", "slotMirlaRequestCreate"},
    {"WelcomeScreen_RequestSharing", "slotMirlaRequestSharing"},
    {"WelcomeScreen_RequestBackupSettings", "slotMirlaRequestBackupSettings"},
    {"WelcomeScreen_RequestWendlightLaunch", "slotMirlaRequestWendlightLaunch"},
    {"invokeAction", "slotInvokeAction"},
    {"signinEventHandler", "slotSigninEvent"},
    {"forgetMeEventHandler", "slotForgetMeEvent"},
    {"serverUrlChangedEventHandler", "slotServerUrlChangedEvent"},
    {"myAccountEventHandler", "slotMyAccountEvent"},
    {"WelcomeScreen_UpdatePodIndices", "slotMirlaUpdatePodIndices"},
    {"WelcomeScreen_SafeToQuit", "slotMirlaRequestSafeToQuit"},
    {"WS_CacheLoginInformationToRegistry", "slotCacheLoginInformationToRegistry"},
};

// Registered on the pod player only when it exists and its movie loaded.
constexpr MovieFunction kPodFunctions[] = {
    {"PodPlayer_resize", "slotPodPlayer_resize"},
    {"PodPlayer_Created", "slotPodPlayer_Created"},
    {"PodEventDispatched", "slotPodEventDispatched"},
    {"WS_SetCurrentDynamicPodFileName", "slotSetCurrentDynamicPodFileName"},
};
// Without a pod player the container reports the pod file itself.
constexpr const MovieFunction& kPodFileFunction = kPodFunctions[3];

// Registers with an empty QVariant, so no extra data goes along with the callback.
void registerFunction(QtMirlaPlayer* player, const MovieFunction& function, QObject* receiver) {
  player->registerCallback(QString::fromLatin1(function.name), receiver, QString::fromLatin1(function.slot),
                           QVariant());
}

// Only a KsCustomDialog window is asked to centre in the work area; any other window is only
// shown.
void centreAndShow(QWidget* window) {
  if (auto* dialog = qobject_cast<KsCustomDialog*>(window)) dialog->setCentreInWorkArea(true);
  window->show();
}

}  // namespace

// The widget starts as a zero-margin layout holding the container, with both players' cursor
// requests routed to one slot.
WelcomeWidget::WelcomeWidget(QWidget* parent, int startupApp) : QLabel(parent), startupApp_(startupApp) {
  setObjectName(QStringLiteral("WelcomeWidget"));

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);

  container_ = new WelcomeMirlaContainer(this);
  container_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  container_->setAttribute(Qt::WA_NoSystemBackground);
  connect(container_, &QtMirlaPlayer::cursorChangeRequest, this, &WelcomeWidget::slotMirlaCursorChange);

  QString movie;
  // The reduced movie runs without a pod player and, through updateRequired_, makes slotShowWindow
  // queue the update-required alert.
  if (contentServicesEnabled()) {
    movie = kContainerMovie;
    podPlayerInUse = true;
  } else {
    movie = kReducedContainerMovie;
    podPlayerInUse = false;
    updateRequired_ = true;
  }

  // When the container movie is missing, no functions are registered and the container is never
  // added to the layout.
  if (!loadWelcomeMovie(container_, movie)) {
    showAndQuitForMissingFiles();
  } else {
    registerContainerFunctions();
    layout->addWidget(container_, 0);
    if (podPlayerInUse) {
      // As a child of the container, the pod player draws over it and is placed by
      // slotWelcomeScreen_SetPodGeometry in the container's coordinates.
      podPlayer_ = new QtMirlaPlayer(container_);
      if (loadWelcomeMovie(podPlayer_, kPodMovie)) {
        // It stays hidden until the container sends the pod model or asks to show the pod.
        podPlayer_->hide();
        registerPodFunctions();
        connect(podPlayer_, &QtMirlaPlayer::cursorChangeRequest, this, &WelcomeWidget::slotMirlaCursorChange);
      } else {
        showAndQuitForMissingFiles();
      }
    } else {
      // No pod player will send a creation call, so only the container's init call is left to wait
      // for before the start-up calls.
      podReady_ = true;
      registerFunction(container_, kPodFileFunction, this);
    }
  }

  // The download starts on every path, including after a missing movie file.
  startContentDownload(LauncherContext::app());
}

// The players are Qt children and go with the widget.
WelcomeWidget::~WelcomeWidget() = default;

void WelcomeWidget::registerContainerFunctions() {
  for (const MovieFunction& function : kContainerFunctions) registerFunction(container_, function, this);
}

void WelcomeWidget::registerPodFunctions() {
  for (const MovieFunction& function : kPodFunctions) registerFunction(podPlayer_, function, this);
}

void WelcomeWidget::showAndQuitForMissingFiles() {
  centreAndShow(window());
  // The zero timer runs the alert after the constructor returns and the event loop is running, so
  // the window is already visible.
  QTimer::singleShot(0, this, &WelcomeWidget::slotShowMissingFilesAlertAndQuit);
}

bool WelcomeWidget::loadWelcomeMovie(QtMirlaPlayer* player, const QString& fileName) {
  // The program's "Required" folder is tried first, and the locale's folder is the fallback; for
  // example, "/Locales/en_us/application_swfs/PodPlayer.swf".
  QString path = applicationFolder() + QStringLiteral("/Required/") + fileName;
  if (!QFileInfo::exists(path)) {
    path = QDir::cleanPath(QDir::fromNativeSeparators(applicationFolder() + QStringLiteral("/Locales/") + uiLocale() +
                                                      QStringLiteral("/application_swfs/") + fileName));
  }
  // The options are set before the existence check, so a player whose file is missing has them
  // too.
  player->setPlayerOption(kWelcomeMovieOption);
  player->setTraceCalls(true);
  if (!QFileInfo::exists(path)) return false;
  player->loadMovie(0, path, true);
  return true;
}

void WelcomeWidget::slotMirlaInit(bool, int windowDraggerHeight, int closeBoxLeft, int closeBoxTop, int closeBoxRight,
                                  int closeBoxBottom) {
  // The first argument is ignored.
  containerReady_ = true;
  draggerHeight_ = windowDraggerHeight;
  // QRect built from two corners includes both, so (10,5) and (30,20) give a 21 by 16 box.
  closeBox_ = QRect(QPoint(closeBoxLeft, closeBoxTop), QPoint(closeBoxRight, closeBoxBottom));
  // Whichever of this call and slotPodPlayer_Created comes last sends the start-up calls.
  sendMovieInitCalls();
}

void WelcomeWidget::slotPodPlayer_Created() {
  podReady_ = true;
  sendMovieInitCalls();
}

void WelcomeWidget::slotShowWindow(bool success) {
  // The window takes the movie's own size and is fixed to it, so the user cannot resize it.
  container_->resize(container_->movieSize());
  setFixedSize(container_->size());
  container_->show();
  centreAndShow(window());
  // Both alerts are queued behind the show, so they appear over a visible window.
  if (!success) QTimer::singleShot(0, this, &WelcomeWidget::slotShowMissingFilesAlert);
  if (updateRequired_) QTimer::singleShot(0, this, &WelcomeWidget::slotShowUpdateRequiredAlert);
}

// The alerts come once the window shows; one the user has closed meanwhile
// gets none.
void WelcomeWidget::slotShowMissingFilesAlert() {
  if (window()->isVisible()) showMissingFilesAlert(this);
}

void WelcomeWidget::slotShowMissingFilesAlertAndQuit() {
  if (window()->isVisible()) showMissingFilesAlert(this);
  window()->close();
}

void WelcomeWidget::slotShowUpdateRequiredAlert() {
  if (window()->isVisible()) showUpdateRequiredAlert(this);
}

void WelcomeWidget::slotMirlaRequestAppClose() { window()->close(); }

void WelcomeWidget::slotMirlaRequestSafeToQuit() { window()->close(); }

// Called from the container's own mouse press and also registered for the movie's dragger call;
// both record the same press.
void WelcomeWidget::slotMirlaMouseDownEvent(int globalX, int globalY) {
  QWidget* top = window();
  // A press in the close box never starts a drag, so the movie's close button keeps working.
  if (closeBox_.contains(top->mapFromGlobal(QPoint(globalX, globalY)))) return;
  const QPoint corner = top->mapToGlobal(QPoint(0, 0));
  // Only the top draggerHeight_ rows start a drag: with a height of 30 and the window top at
  // y=100, y=129 gives 30 and drags, while y=130 gives 31 and does not.
  if (globalY - corner.y() + 1 > draggerHeight_) return;
  dragging_ = true;
  pressPos_ = QPoint(globalX, globalY);
  windowPosAtPress_ = corner;
}

void WelcomeWidget::slotMirlaMouseMoveEvent(int globalX, int globalY) {
  if (!dragging_) return;
  // The window keeps its offset from the cursor: after a press at (500,120) with the window at
  // (400,100), a move to (530,150) puts the window at (430,130).
  window()->move(globalX + windowPosAtPress_.x() - pressPos_.x(), globalY + windowPosAtPress_.y() - pressPos_.y());
}

void WelcomeWidget::slotMirlaMouseUpEvent() { dragging_ = false; }

// The cursor is always set on the container, even when the pod player asked, and the pod player is
// the container's child.
void WelcomeWidget::slotMirlaCursorChange(MPCursor cursor) {
  switch (cursor) {
    case kArrowCursorId: container_->setCursor(Qt::ArrowCursor); break;
    case kHandCursorId:
    case kOtherHandCursorId: container_->setCursor(Qt::PointingHandCursor); break;
    case kIBeamCursorId: container_->setCursor(Qt::IBeamCursor); break;
    default: break;
  }
}

// The pod slots below do nothing in reduced mode, where there is no pod player.
void WelcomeWidget::slotWelcomeScreen_SetPodGeometry(int x, int y, int width, int height) {
  if (podPlayer_) podPlayer_->setGeometry(x, y, width, height);
}

void WelcomeWidget::slotDynamicPodContainer_initModel(QString modelData) {
  if (!podPlayer_) return;
  // The model is passed on before the pod is shown, so the pod never appears without it.
  callPod("dynamicPodContainer_initModel", {modelData});
  podPlayer_->show();
}

void WelcomeWidget::slotWelcomeScreenHost_showPod(bool bShow) {
  if (podPlayer_) podPlayer_->setVisible(bShow);
}

void WelcomeWidget::slotPodPlayer_resize(int width, int height) {
  if (podPlayer_) podPlayer_->resize(width, height);
}

void WelcomeWidget::slotPodEventDispatched(QString type, QString otherData) {
  // Pod events reach the container only through this widget, since the two movies do not call each
  // other.
  callContainer(QStringLiteral("WelcomeScreen_PodEventDispatched"), {type, otherData});
}

void WelcomeWidget::slotMirlaUpdateStartupApp(int startupApp) { writeStartupApp(startupApp); }

void WelcomeWidget::slotMirlaUpdatePodIndices(int authPodAIdx, int authPodBIdx, int authPodCIdx, int unauthPodAIdx,
                                              int unauthPodBIdx, int unauthPodCIdx) {
  writePodIndices(authPodAIdx, authPodBIdx, authPodCIdx, unauthPodAIdx, unauthPodBIdx, unauthPodCIdx);
}

void WelcomeWidget::slotMirlaRequestWendlightLaunch() { launchMusewellBrowser(); }

void WelcomeWidget::callContainer(const QString& function, const QList<QVariant>& arguments) {
  // A set test caller takes the call instead of the movie.
  if (containerCaller_) {
    containerCaller_(function, arguments);
    return;
  }
  // CallFunction takes a pointer to a list, so a copy is passed and the caller's const list is
  // left untouched.
  QList<QVariant> copy = arguments;
  container_->CallFunction(function.toUtf8().constData(), &copy);
}

void WelcomeWidget::callPod(const char* function, const QList<QVariant>& arguments) {
  QList<QVariant> copy = arguments;
  // There is no null check here; its one caller here checks podPlayer_ first.
  podPlayer_->CallFunction(function, &copy);
}
