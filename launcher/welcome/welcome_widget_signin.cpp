// The welcome screen's sign-in slots: they apply the movie's result
// documents to the membership record and tell the other applications.
// Nothing here writes user names, tickets or sessions to any output.
#include "launcher/membership/membership_record.h"
#include "launcher/welcome/result_document.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

const QString kSignedInEvent = QStringLiteral("SignedInEvent");
const QString kSignedOutEvent = QStringLiteral("SignedOutEvent");
const QString kAccountUpdateEvent = QStringLiteral("AccountUpdateEvent");
const QString kSuccess = QStringLiteral("success");

}  // namespace

void WelcomeWidget::slotSigninEvent(QString result) {
  MembershipRecord record;
  const ResultDocument document(result);
  const bool signedIn = document.text("signin") == kSuccess;
  if (signedIn) {
    record.setUserName(document.text("user_name"));
    record.setUserFirstName(document.text("first_name"));
    record.setUserId(document.text("user_id"));
    record.setTicketVector(document.text("ticket_vector"));
    record.setDownloadPref(document.text("download_pref") == QStringLiteral("true"));
    record.setSessionId(document.text("session_id"));
    record.setServerDomainName(document.text("yorv_server_url"));
    record.setOrvekServerDomainName(document.text("orvek_server_url"));
    record.setAccountSettingsValue(document.text("account_type_info").toLower() == QStringLiteral("premium"));
    record.setRememberMe(true);
  } else {
    record.setRememberMe(false);
  }
  record.save();
  sendKVDNotificationToClients(signedIn ? kSignedInEvent : kSignedOutEvent);
}

void WelcomeWidget::slotForgetMeEvent(QString) {
  MembershipRecord record;
  record.setRememberMe(false);
  record.setSessionId(QString());
  record.save();
  sendKVDNotificationToClients(kSignedOutEvent);
  callContainer(QStringLiteral("logout"));
}

void WelcomeWidget::slotServerUrlChangedEvent(QString result) {
  MembershipRecord record;
  const ResultDocument document(result);
  record.setServerDomainName(document.text("yorv_server_url"));
  record.setOrvekServerDomainName(document.text("orvek_server_url"));
  record.save();
}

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
