// The welcome screen's sign-in: its slots apply the movie's result
// documents to the membership record, and the sign-in events go between the
// launcher and the suite's other applications. Nothing here writes user
// names, tickets or sessions to any output.
#include <QDebug>

#include "launcher/membership/membership_record.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/welcome/result_document.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

// handleKVDNotification compares an incoming event with kSignedInEvent exactly, so renaming these
// strings changes which events it acts on.
const QString kSignedInEvent = QStringLiteral("SignedInEvent");
const QString kSignedOutEvent = QStringLiteral("SignedOutEvent");
const QString kAccountUpdateEvent = QStringLiteral("AccountUpdateEvent");
// A signin or myAccount field must equal this exactly; "Success" or "failed" both count as
// failure.
const QString kSuccess = QStringLiteral("success");

}  // namespace

// A success copies the account fields and sets remember-me; any other value sets only remember-me
// to false. The save comes before the event, so the record already holds the new values when the
// event goes out.
void WelcomeWidget::slotSigninEvent(QString result) {
  MembershipRecord record;
  const ResultDocument document(result);
  const bool signedIn = document.text("signin") == kSuccess;
  if (signedIn) {
    record.setUserName(document.text("user_name"));
    record.setUserFirstName(document.text("first_name"));
    record.setUserId(document.text("user_id"));
    record.setTicketVector(document.text("ticket_vector"));
    // Only the exact lower-case text "true" turns the preference on; "True" or "1" leave it off.
    record.setDownloadPref(document.text("download_pref") == QStringLiteral("true"));
    record.setSessionId(document.text("session_id"));
    record.setServerDomainName(document.text("yorv_server_url"));
    record.setOrvekServerDomainName(document.text("orvek_server_url"));
    // The type is lower-cased first, so "Premium" and "PREMIUM" both set the flag; any other type
    // clears it.
    record.setAccountSettingsValue(document.text("account_type_info").toLower() == QStringLiteral("premium"));
    record.setRememberMe(true);
  } else {
    record.setRememberMe(false);
  }
  record.save();
  sendKVDNotificationToClients(signedIn ? kSignedInEvent : kSignedOutEvent);
}

// Remember-me is turned off and the session id emptied before saving. SignedOutEvent then goes
// out, and the container is asked to log out.
void WelcomeWidget::slotForgetMeEvent(QString) {
  MembershipRecord record;
  record.setRememberMe(false);
  record.setSessionId(QString());
  record.save();
  sendKVDNotificationToClients(kSignedOutEvent);
  callContainer(QStringLiteral("logout"));
}

// There is no success check and no event here; only the two server fields change.
void WelcomeWidget::slotServerUrlChangedEvent(QString result) {
  MembershipRecord record;
  const ResultDocument document(result);
  record.setServerDomainName(document.text("yorv_server_url"));
  record.setOrvekServerDomainName(document.text("orvek_server_url"));
  record.save();
}

// A result other than success changes nothing and sends nothing. A success sets only the name,
// first name, ticket vector and download preference.
void WelcomeWidget::slotMyAccountEvent(QString result) {
  const ResultDocument document(result);
  if (document.text("myAccount") != kSuccess) return;
  MembershipRecord record;
  record.setUserName(document.text("user_name"));
  record.setUserFirstName(document.text("first_name"));
  record.setTicketVector(document.text("ticket_vector"));
  record.setDownloadPref(document.text("download_pref") == QStringLiteral("true"));
  record.save();
  sendKVDNotificationToClients(kAccountUpdateEvent);
}

void WelcomeWidget::slotCacheLoginInformationToRegistry(QString memberShipType, QString memberShipDuration) {
  MembershipRecord record;
  record.setMembershipType(memberShipType);
  record.setMembershipDuration(memberShipDuration);
  record.save();
}

void WelcomeWidget::slotSetCurrentDynamicPodFileName(QString podFileName) {
  MembershipRecord record;
  record.setLastDynamicPodFileName(podFileName);
  record.save();
}

// An installed sender gets the event and nothing else happens. Otherwise each running application
// gets a script, except the sync agent, which is restarted instead.
void WelcomeWidget::sendKVDNotificationToClients(QString message) {
  try {
    if (notificationSender_) {
      notificationSender_(message);
      return;
    }
    qDebug().noquote() << "sign-in event for the running applications:" << message;
    // The event name goes between single quotes as it stands, e.g. SignedInEvent gives
    // KVDUserEventNotify('SignedInEvent');.
    const QString script = QStringLiteral("KVDUserEventNotify('%1');").arg(message);
    if (isOrganizerRunning()) sendToOrganizer(script);
    if (isEditorRunning()) sendToEditor(script);
    if (isVideoEditorRunning()) sendScriptToVideoEditor(script);
    if (isSyncAgentRunning()) restartSyncAgent();
  } catch (...) {
    // A notification that cannot be delivered is dropped, and the later
    // targets get nothing.
  }
}

// Every event goes to the container movie. Only SignedInEvent also sends the server host calls and
// the account info built from the saved record.
void WelcomeWidget::handleKVDNotification(const QString& event) {
  callContainer(QStringLiteral("WelcomeScreen_HandleKVDNotification"), {event});
  if (event != kSignedInEvent) return;
  const MembershipRecord record;
  sendServerHostCalls(record);
  callContainer(QStringLiteral("WelcomScreenHost_setAccountInfo"), accountInfo(record));
}
