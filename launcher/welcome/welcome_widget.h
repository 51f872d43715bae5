// The welcome screen: the whole content of the launcher's frameless main
// window. It plays the container movie, which draws the screen, and over it
// the pod player, which plays the downloaded pods; it answers the movies'
// calls (readiness, showing and sizing the window, dragging it by the
// movie's strip, cursors, launches, sign-in) and sends them their start-up
// calls once both are ready.
#pragma once

#include <QLabel>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QVariant>

#include <functional>

#include "shared/mirla/qt_mirla_player.h"

class MembershipRecord;
class WelcomeMirlaContainer;

class WelcomeWidget : public QLabel {
  Q_OBJECT

 public:
  WelcomeWidget(QWidget* parent, int startupApp);
  ~WelcomeWidget() override;

  int startupApp() const { return startupApp_; }
  // The main window asks before it closes.
  bool canClose() const { return true; }

  // Picks the movie file from the program's "Required" folder, else from
  // the locale's application movies, and loads it. False (nothing loaded)
  // when neither holds it.
  bool loadWelcomeMovie(QtMirlaPlayer* player, const QString& fileName);
  // The start-up calls to the container movie, once both movies are ready.
  void sendMovieInitCalls();
  // Runs a welcome action by its number: a web page, or a launch of the
  // organizer or the editor.
  void runAction(int action);
  // A sign-in event that another application reported to the launcher.
  void handleKVDNotification(const QString& event);

  // The "<dynamic_content_info>" document of the pods the movie may show.
  static QString dynamicContentDocument();

  // Test seams: where the sign-in events go (unset: the suite's running
  // applications) and where calls to the container movie go (unset: the
  // container movie).
  using NotificationSender = std::function<void(const QString& event)>;
  using MovieCaller = std::function<void(const QString& function, const QList<QVariant>& arguments)>;
  void setNotificationSender(NotificationSender sender) { notificationSender_ = std::move(sender); }
  void setContainerCaller(MovieCaller caller) { containerCaller_ = std::move(caller); }

 public slots:
  void slotMirlaMouseDownEvent(int globalX, int globalY);
  void slotMirlaMouseMoveEvent(int globalX, int globalY);
  void slotMirlaMouseUpEvent();
  void slotMirlaCursorChange(MPCursor cursor);

  // The movie's sign-in results (small XML documents), applied to the
  // membership record in the registry.
  void slotSigninEvent(QString result);
  void slotForgetMeEvent(QString result);
  void slotServerUrlChangedEvent(QString result);
  void slotMyAccountEvent(QString result);
  void slotCacheLoginInformationToRegistry(QString memberShipType, QString memberShipDuration);
  void slotSetCurrentDynamicPodFileName(QString podFileName);
  // Tells the suite's other running applications about a sign-in event.
  // Never throws: a failing delivery ends it silently.
  void sendKVDNotificationToClients(QString message);

 private slots:
  void slotMirlaInit(bool app, int windowDraggerHeight, int closeBoxLeft, int closeBoxTop, int closeBoxRight,
                     int closeBoxBottom);
  void slotPodPlayer_Created();
  void slotShowWindow(bool success);
  void slotShowMissingFilesAlert();
  void slotShowMissingFilesAlertAndQuit();
  void slotShowUpdateRequiredAlert();
  void slotMirlaRequestAppClose();
  void slotMirlaRequestSafeToQuit();

  void slotWelcomeScreen_SetPodGeometry(int x, int y, int width, int height);
  void slotDynamicPodContainer_initModel(QString modelData);
  void slotWelcomeScreenHost_showPod(bool bShow);
  void slotPodPlayer_resize(int width, int height);
  void slotPodEventDispatched(QString type, QString otherData);
  void slotMirlaUpdateStartupApp(int startupApp);
  void slotMirlaUpdatePodIndices(int authPodAIdx, int authPodBIdx, int authPodCIdx, int unauthPodAIdx,
                                 int unauthPodBIdx, int unauthPodCIdx);
  void slotMirlaRequestWendlightLaunch();

  void slotInvokeAction(QString action);
  void slotMirlaRequestOrganizer();
  void slotMirlaRequestEditor();
  void slotMirlaRequestCreate();
  void slotMirlaRequestSharing();
  void slotMirlaRequestBackupSettings();

 private:
  friend class WelcomeMirlaContainer;

  void registerContainerFunctions();
  void registerPodFunctions();
  void showAndQuitForMissingFiles();
  // The server hosts the record holds, each only when it is not empty.
  void sendServerHostCalls(const MembershipRecord& record);
  // The six account texts of "WelcomScreenHost_setAccountInfo".
  static QList<QVariant> accountInfo(const MembershipRecord& record);
  void callContainer(const QString& function, const QList<QVariant>& arguments = {});
  void callPod(const char* function, const QList<QVariant>& arguments);

  WelcomeMirlaContainer* container_ = nullptr;
  QtMirlaPlayer* podPlayer_ = nullptr;
  bool containerReady_ = false;
  bool podReady_ = false;
  int draggerHeight_ = 0;
  QRect closeBox_;
  int startupApp_;
  bool dragging_ = false;
  QPoint pressPos_;
  QPoint windowPosAtPress_;
  bool updateRequired_ = false;

  NotificationSender notificationSender_;
  MovieCaller containerCaller_;
};
