// The welcome screen's start-up calls to its container movie and the
// documents they carry.
#include "launcher/app/launcher_utils.h"
#include "launcher/content/content_library.h"
#include "launcher/content/snack_config.h"
#include "launcher/membership/membership_record.h"
#include "launcher/texts/localized_strings.h"
#include "launcher/welcome/welcome_widget.h"

namespace {

// The content services' client identifier when the content library gives
// none.
const QString kDefaultClientId = QStringLiteral("5c2e9a07-b41d-4f86-a3e0-7d9b1c64f2a8");

// The movie receives the flag as the text "true" or "false".
QString flagText(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// The texts keep the order of the literals, and the movie reads them by position.
QList<QVariant> localized(std::initializer_list<const char*> literals) {
  QList<QVariant> texts;
  for (const char* literal : literals) texts << localizedString(literal);
  return texts;
}

}  // namespace

// An empty host is not sent, so the movie keeps whatever host it already has.
void WelcomeWidget::sendServerHostCalls(const MembershipRecord& record) {
  if (!record.serverDomainName().isEmpty())
    callContainer(QStringLiteral("WelcomeScreenHost_setYorvServerURL"), {record.serverDomainName()});
  if (!record.orvekServerDomainName().isEmpty())
    callContainer(QStringLiteral("WelcomeScreenHost_setOrvekServerURL"), {record.orvekServerDomainName()});
}

void WelcomeWidget::sendMovieInitCalls() {
  // Returns until both readiness flags are set; slotMirlaInit and slotPodPlayer_Created each call
  // this.
  if (!containerReady_ || !podReady_) return;
  const MembershipRecord record;
  sendServerHostCalls(record);

  QString clientId = contentClientId();
  // An empty identifier from the content library is replaced by the built-in one.
  if (clientId.isEmpty()) clientId = kDefaultClientId;
  callContainer(QStringLiteral("setClientId"), {clientId});

  // The "WelcomScreenHost_" names must match the movie's functions letter for letter.
  callContainer(QStringLiteral("WelcomScreenHost_setAccountInfo"), accountInfo(record));
  callContainer(QStringLiteral("WelcomScreenHost_setLocaleString"), {uiLocale()});
  callContainer(
      QStringLiteral("WelcomScreenHost_setStartupAppStrings"),
      localized({"$$$/LauncherWindow/StartUpWithX=Start up with", "$$$/LauncherWindow/OrganizerMode=Organizer",
                 "$$$/LauncherWindow/EditingMode=Editor", "$$$/LauncherWindow/WelcomeMode=Welcome Screen"}));
  callContainer(QStringLiteral("WelcomScreenHost_setStartupApp"), {startupApp_});
  callContainer(
      QStringLiteral("WelcomScreenHost_setLaunchButtonStrings"),
      localized({"$$$/LauncherWindow/LaunchButtonOrganize=Organize", "$$$/LauncherWindow/LaunchButtonEdit=Edit",
                 "$$$/LauncherWindow/LaunchButtonCreate=Create", "$$$/LauncherWindow/LaunchButtonShare=Share"}));
  callContainer(
      QStringLiteral("WelcomScreenHost_setMiniWelcomeScreenStrings"),
      localized({"$$$/LauncherWindow/MiniWS1=Welcome to Zerin Tessarine Quillory 6 ",
                 "$$$/LauncherWindow/MiniWS2=Bring out the best in your photos! Creatively edit, quickly organize, "
                 "and easily share your photos.",
                 "$$$/LauncherWindow/MiniWSBullet1=Take advantage of new editing and retouching capabilities",
                 "$$$/LauncherWindow/MiniWSBullet2=Save time with a new streamlined design",
                 "$$$/LauncherWindow/MiniWSBullet3=Make fun, unique photo fabrillas",
                 "$$$/LauncherWindow/MiniWSBullet4=Easily share on the web, mobile phones and more"}));
  callContainer(QStringLiteral("WelcomScreenHost_setDynamicContentFileList"), {dynamicContentDocument()});
  // The cached membership type and duration are sent only when the record has remember-me set.
  if (record.rememberMe()) {
    callContainer(QStringLiteral("WelcomScreenHost_setUserCachedInfo"),
                  {record.membershipType(), record.membershipDuration()});
  }

  SnackConfig snacks(contentRoot());
  const QString snackConfig = snacks.selectSnackConfig();
  // The six indices start at zero before they are read.
  int pods[6] = {};
  readPodIndices(&pods[0], &pods[1], &pods[2], &pods[3], &pods[4], &pods[5]);
  // The pod data is always sent for the "unauthenticated" state, whatever the record holds.
  callContainer(QStringLiteral("WelcomScreenHost_setPodData"),
                {QStringLiteral("unauthenticated"), snackConfig, pods[0], pods[1], pods[2], pods[3], pods[4], pods[5]});
}

QList<QVariant> WelcomeWidget::accountInfo(const MembershipRecord& record) {
  // The movie reads these six values by position: user name, the record's vector, user id, the
  // remember-me flag as text, "0", and an empty text.
  return {record.userName(), record.ticketVector(), record.userId(), flagText(record.rememberMe()), QStringLiteral("0"),
          QString()};
}

QString WelcomeWidget::dynamicContentDocument() {
  const MembershipRecord record;
  const QString folder = podsFolder();
  // The folder and the last pod file name are escaped here; xmlFileList's output goes in as it is
  // returned.
  return QStringLiteral("<dynamic_content_info><application_name>tql</application_name><root_directory>") +
         escapeXml(folder) + QStringLiteral("</root_directory><last_shown_pod_file_name>") +
         escapeXml(record.lastDynamicPodFileName()) + QStringLiteral("</last_shown_pod_file_name><filelist>") +
         xmlFileList(folder) + QStringLiteral("</filelist></dynamic_content_info>");
}
