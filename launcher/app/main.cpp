// The launcher's entry: fixes its folders and texts, hands the user's files
// straight to the organizer or the editor when asked to, and otherwise opens
// the welcome window until it closes.
#include <cstdio>
#include <optional>
#include <string>

#include "launcher/app/font_warm_up.h"
#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/launcher_app.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/single_instance.h"
#include "launcher/app/startup.h"
#include "launcher/messaging/launcher_messaging.h"

int main(int argc, char** argv) {
  LauncherWindow::LauncherApp app(argc, argv);
  // Fills the font database beside the start-up steps, only on the way to
  // the welcome window: a direct launch shows no text. Ends before the
  // application object does.
  std::optional<FontWarmUp> fontWarmUp;

  fixFolders(LauncherWindow::LauncherApp::applicationDirPath());

  loadDictionary();

  // A missing skin image ends the start before anything else is set up.
  if (!loadImageCache()) return 0;

  // Another launcher has been brought to the front; or the guard could not
  // be set up, which has been said on the error output.
  if (checkSingleInstance(launcherCaption().toUtf8().toStdString(), app.applicationId().toUtf8().toStdString(), true)) {
    return singleInstanceGuardFailed() ? 1 : 0;
  }

  int startupApp = kStartWelcome;
  readStartupApp(startupApp);
  if (welcomeWindowCertain(startupApp, LauncherWindow::LauncherApp::arguments())) fontWarmUp.emplace();

  startMessaging();
  // Without its mailslot the launcher can neither reach nor hear the other
  // applications: it says why and ends as a failure.
  const std::string noMailslot = mailslotFailure();
  if (!noMailslot.empty()) {
    std::fprintf(stderr, "tqllauncher: cannot open the launcher's mailslot: %s\n", noMailslot.c_str());
    shutdownLauncher();
    return 1;
  }

  const LaunchCommandLine commandLine = readCommandLine(LauncherWindow::LauncherApp::arguments());

  app.startPumpTimer(500);

  const DirectLaunchPlan plan = planDirectLaunch(startupApp, commandLine);
  QString subLaunchError;
  if (plan.target != LaunchTarget::None) {
    subLaunchError = runDirectLaunch(plan);
    if (subLaunchError.isEmpty()) {
      shutdownLauncher();
      return 0;
    }
  }
  // The welcome window after all: no file to launch, or a failed launch.
  if (!fontWarmUp) fontWarmUp.emplace();
  if (!subLaunchError.isEmpty()) showSubLaunchError(subLaunchError);

  LauncherContext::setApp(&app);

  runFirstLaunchStep();

  KsCustomDialog window(startupApp, false, nullptr, "tql_3_launcher_window", false, 0);
  setMainWidget(&window);

  const int rc = LauncherWindow::LauncherApp::exec();

  stopMessaging();
  shutdownLauncher();
  setMainWidget(nullptr);
  return rc;
}
