// The steps of the launcher's start-up, each on its own so that main keeps
// their order and tests can run them one by one.
#pragma once

#include <QString>
#include <QStringList>

// The per-user key of the start-up choice, and the choice's values.
QString startupSettingsKey();
enum StartupChoice { kStartOrganizer = 0, kStartEditor = 1, kStartWelcome = 2 };

// Reads "STARTUP_APP"; a value of four bytes counts, whatever its type. False (and `out`
// unchanged) when there is none.
bool readStartupApp(int& out);
bool writeStartupApp(int value);

// "var a = new Array ('…','…');": each file with forward slashes, between
// apostrophes, with backslashes, apostrophes and line breaks escaped.
QString buildFileArrayScript(const QStringList& files);

// The file-monitor service and the service-control calls made for it.
extern const char* const kFileMonitorServiceName;
// Runs the configured service-control program twice: set the file-monitor
// service to start automatically, then, once that has ended, start it.
// Waits for neither and ignores both results.
void startFileMonitorService();

// Creates the image cache. When a skin image or mask is missing, writes
// which one to the debug output, shows the missing-files alert with no
// parent and answers false: the launcher then ends.
bool loadImageCache();

// Frees the image cache.
void shutdownLauncher();

// Fixes the assets, bitmaps and locale folders for a program in
// `applicationFolder`: its "Assets" folder, else the development tree.
void fixFolders(const QString& applicationFolder);

// What the command line asks: whether to launch directly, and the files
// (existing ones only, as absolute paths). arguments[0] is the program.
struct LaunchCommandLine {
  bool subLaunch = true;
  QStringList launchFiles;
};
LaunchCommandLine readCommandLine(const QStringList& arguments);

enum class LaunchTarget { None, Organizer, Editor };
struct DirectLaunchPlan {
  LaunchTarget target = LaunchTarget::None;
  QString script;
};
// Whom the start-up choice and the files send the launcher to, and what.
DirectLaunchPlan planDirectLaunch(int startupApp, const LaunchCommandLine& commandLine);

// True when the start-up choice and the command line end on the welcome
// window whichever of the arguments turn out to be files: "-noSubLaunch"
// first, or a choice that launches nothing even with files. Looks at no
// file. arguments[0] is the program.
bool welcomeWindowCertain(int startupApp, const QStringList& arguments);

// Sends the plan's script and waits for it to go out. Empty when it went
// (or there was nothing to send); else the name of the application that
// could not be launched, for the warning: the send threw or was refused, or
// the message was still queued when the wait ended.
QString runDirectLaunch(const DirectLaunchPlan& plan);
void showSubLaunchError(const QString& application);

// What the machine hive holds of the first-launch marker: `absent` only when
// its key or value is missing; `unknown` when the hive could not be read
// (the registry has then said why, naming the hive).
enum class FirstLaunchMarker { present, absent, unknown };
FirstLaunchMarker readFirstLaunchMarker();

// On a machine where it has not run yet (the marker absent): start the
// file-monitor service and mark the machine. Reports nothing of its own.
void runFirstLaunchStep();
