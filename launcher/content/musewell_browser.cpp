/*
 * Starts the maker's Musewell browser as a separate process and, when that fails, asks the user
 * whether to open its download page. programFilesFolder supplies the base of the program's path,
 * the membership record picks one argument, and downloadAddress reads the address from a setting
 * with a default below the maker's web address.
 */
#include "launcher/content/musewell_browser.h"

#include <QCoreApplication>

#include "launcher/app/launcher_utils.h"
#include "launcher/app/message_box.h"
#include "launcher/membership/membership_record.h"
#include "launcher/texts/localized_strings.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

QString downloadAddress() {
  // The default passed to the setting lookup.
  const QString fallback = makerWebAddress() + QStringLiteral("/go/musewell_browser");
  return QString::fromStdString(platform::paths::setting("ZERIN_MUSEWELL_DOWNLOAD_ADDRESS", fallback.toStdString()));
}

}  // namespace

QString programFilesFolder() {
  QString folder = QString::fromStdString(platform::paths::programFilesFolder());
  // An empty folder is returned as empty rather than as "/".
  if (folder.isEmpty()) return {};
  if (!folder.endsWith(QLatin1Char('/'))) folder += QLatin1Char('/');
  return folder;
}

bool launchMusewellBrowser() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
  // The doubled separator after the program folder is kept as it is built.
  const QString exe =
      programFilesFolder() + QStringLiteral("/Zerin/TessawebMusewellBrowser/TessawebMusewellBrowser.exe");
  const bool premium = MembershipRecord().accountSettingsValue();
  // A true membership value passes "sl_2", a false one "sl_1".
  const std::vector<std::string> arguments = {"home", premium ? "sl_2" : "sl_1", "app_tql"};
  // Only a positive result from start counts as a launch; zero or a negative value falls through
  // to the offer.
  if (platform::process::start(exe.toStdString(), arguments) > 0) return true;

  // The buttons are listed Yes then No, so an answer of 0 means Yes.
  const int answer = showMessageBox(
      {BoxIcon::Warning,
       mainWidget(),
       applicationLongName(),
       localizedString("$$$/MusewellPod/WendlightNotInstalledMsg=Zerin Tessanet Musewell Browser is not installed. Do "
                       "you want to install Zerin Tessanet Musewell Browser now?"),
       {localizedString("$$$/KsLoquary/Yes=Yes"), localizedString("$$$/KsLoquary/No=No")},
       0});
  // The result of openUrl is returned only for Yes; declining still returns true.
  if (answer == 0) return openUrl(mainWidget(), downloadAddress(), false);
  return true;
}
