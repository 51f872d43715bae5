// The welcome screen inside the main window. In this build it is a plain
// panel that names the product and the start-up choice; the movie-driven
// screen takes its place later.
#pragma once

#include <QLabel>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

class WelcomeWidget : public QLabel {
  Q_OBJECT

 public:
  WelcomeWidget(QWidget* parent, int startupApp);

  int startupApp() const { return startupApp_; }
  // The main window asks before it closes.
  bool canClose() const { return true; }
  // Sign-in events that other applications report.
  void handleKVDNotification(const QString& event);

  // Until the movie-driven screen wires them: where the sign-in events go
  // (the other running applications) and where calls to the container movie
  // go. Unset, an event is only reported on the debug output and a movie
  // call goes nowhere.
  using NotificationSender = std::function<void(const QString& event)>;
  using MovieCaller = std::function<void(const QString& function, const QList<QVariant>& arguments)>;
  void setNotificationSender(NotificationSender sender) { notificationSender_ = std::move(sender); }
  void setContainerCaller(MovieCaller caller) { containerCaller_ = std::move(caller); }

 public slots:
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

 private:
  void callContainer(const QString& function, const QList<QVariant>& arguments = {});

  int startupApp_;
  NotificationSender notificationSender_;
  MovieCaller containerCaller_;
};
