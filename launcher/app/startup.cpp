#include "launcher/app/startup.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>
#include <string>
#include <vector>

#include "launcher/app/launcher_pixmaps.h"
#include "launcher/app/launcher_utils.h"
#include "launcher/app/message_box.h"
#include "launcher/messaging/launcher_messaging.h"
#include "launcher/texts/localized_strings.h"
#include "platform/byte_order.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace reg = platform::registry;

const char* const kFileMonitorServiceName = "ZerinActiveFileMonitor7.0";

namespace {

// The marker's key path is fixed, not built from the version.
constexpr char16_t kFirstLaunchKey[] = u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0\\FirstLaunch";
constexpr char16_t kFirstLaunchValue[] = u"FirstLaunch";
constexpr char16_t kStartupValue[] = u"STARTUP_APP";

QString escapedForScript(const QString& path) {
  QString out;
  out.reserve(path.size() + 8);
  for (const QChar c : path) {
    switch (c.unicode()) {
      case u'\\': out += QStringLiteral("\\\\"); break;
      case u'\'': out += QStringLiteral("\\'"); break;
      case u'\n': out += QStringLiteral("\\n"); break;
      case u'\r': out += QStringLiteral("\\r"); break;
      case 0x2028: out += QStringLiteral("\\u2028"); break;
      case 0x2029: out += QStringLiteral("\\u2029"); break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

QString startupSettingsKey() {
  return QStringLiteral("Software\\Zerin\\%1\\%2\\Common\\settings").arg(productFolderName(), productVersionShort());
}

bool readStartupApp(int& out) {
  reg::Key key;
  if (reg::openKey(reg::Hive::CurrentUser, toWString(startupSettingsKey()), reg::KEY_READ, &key) !=
      reg::ERROR_SUCCESS) {
    return false;
  }
  uint32_t type = reg::REG_NONE;
  uint8_t bytes[4] = {};
  uint32_t size = sizeof bytes;
  const reg::Result rc = key.query(kStartupValue, &type, bytes, &size);
  key.close();
  // Four bytes are a choice whatever their type; other sizes are none.
  if (rc != reg::ERROR_SUCCESS || size != 4) return false;
  out = static_cast<int>(platform::byte_order::readLittleEndian32(bytes));
  return true;
}

bool writeStartupApp(int value) {
  reg::Key key;
  if (reg::createKey(reg::Hive::CurrentUser, toWString(startupSettingsKey()), reg::KEY_WRITE, &key) !=
      reg::ERROR_SUCCESS) {
    return false;
  }
  const auto bytes = reg::dwordBytes(static_cast<uint32_t>(value));
  const bool written = key.set(kStartupValue, reg::REG_DWORD, bytes.data(), 4) == reg::ERROR_SUCCESS;
  key.close();
  return written;
}

QString buildFileArrayScript(const QStringList& files) {
  QStringList quoted;
  for (const QString& file : files) {
    quoted << QLatin1Char('\'') + escapedForScript(QDir::fromNativeSeparators(file)) + QLatin1Char('\'');
  }
  return QStringLiteral("var a = new Array (") + quoted.join(QLatin1Char(',')) + QStringLiteral(");");
}

void startFileMonitorService() {
  // By configured absolute path with argument vectors: nothing here passes
  // through a shell. A disabled service cannot be started until it is set to
  // start automatically, so the start waits for the configuration to end
  // (whatever its result); a helper does that waiting, so neither holds up
  // the welcome window, and the start still comes when the launcher has
  // ended first.
  const std::string program = platform::paths::serviceControlProgram();
  platform::process::startInTurn(program, {
                                              {"config", kFileMonitorServiceName, "start=", "auto"},
                                              {"start", kFileMonitorServiceName},
                                          });
}

bool loadImageCache() {
  try {
    imageCache = new LauncherPixmaps();
  } catch (const LauncherPixmapsException& missing) {
    qDebug().noquote() << missing.text();
    showMissingFilesAlert(nullptr);
    return false;
  }
  return true;
}

void shutdownLauncher() {
  delete imageCache;
  imageCache = nullptr;
}

void fixFolders(const QString& applicationFolder) {
  setApplicationFolder(applicationFolder);
  const QString assets = applicationFolder + QStringLiteral("/") + QStringLiteral("Assets") + QStringLiteral("/");
  if (QFile::exists(assets)) {
    setAssetsFolder(assets);
    setLocaleFolder(assets + QStringLiteral("locale/"));
    return;
  }
  const QString tree = applicationFolder + QStringLiteral("/../../assets/");
  setAssetsFolder(tree + QStringLiteral("common/"));
  setLocaleFolder(tree + QStringLiteral("locale/"));
}

namespace {

bool asksNoSubLaunch(const QStringList& arguments) {
  return arguments.size() > 1 && arguments.at(1).toLower() == QStringLiteral("-nosublaunch");
}

}  // namespace

LaunchCommandLine readCommandLine(const QStringList& arguments) {
  LaunchCommandLine commandLine;
  if (arguments.size() <= 1) return commandLine;
  if (asksNoSubLaunch(arguments)) {
    commandLine.subLaunch = false;
    return commandLine;
  }
  for (qsizetype i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument.isEmpty() || !QFile::exists(argument)) continue;
    // The organizer and the editor have working folders of their own.
    commandLine.launchFiles << QFileInfo(argument).absoluteFilePath();
  }
  return commandLine;
}

DirectLaunchPlan planDirectLaunch(int startupApp, const LaunchCommandLine& commandLine) {
  DirectLaunchPlan plan;
  if (!commandLine.subLaunch) return plan;
  const QStringList& files = commandLine.launchFiles;
  if (startupApp == kStartOrganizer) {
    plan.target = LaunchTarget::Organizer;
    plan.script = files.isEmpty() ? QStringLiteral("open('organizeTab');")
                                  : buildFileArrayScript(files) + QStringLiteral("import_files(a);");
  } else if (startupApp == kStartEditor || (startupApp == kStartWelcome && !files.isEmpty())) {
    plan.target = LaunchTarget::Editor;
    plan.script = buildFileArrayScript(files) + QStringLiteral("new_file('full',a);");
  }
  return plan;
}

bool welcomeWindowCertain(int startupApp, const QStringList& arguments) {
  // The most the command line can ask: every argument a file.
  LaunchCommandLine most;
  if (asksNoSubLaunch(arguments)) {
    most.subLaunch = false;
  } else {
    most.launchFiles = arguments.mid(1);
  }
  return planDirectLaunch(startupApp, most).target == LaunchTarget::None;
}

QString runDirectLaunch(const DirectLaunchPlan& plan) {
  if (plan.target == LaunchTarget::None) return {};
  const bool organizer = plan.target == LaunchTarget::Organizer;
  // A send the library refused, or a message still queued when the wait
  // ends, reached nobody: a failed launch as much as an exception.
  bool delivered = false;
  try {
    delivered = (organizer ? sendToOrganizer(plan.script) : sendToEditor(plan.script)) && waitForOutgoingQueue();
  } catch (...) {
    delivered = false;
  }
  if (delivered) return {};
  const char* caption = organizer ? "$$$/LauncherWindow/OrganizerCaption=Zerin Tessarine Quillory %1 (Organizer)"
                                  : "$$$/LauncherWindow/EditorCaption=Zerin Tessarine Quillory %1 (Editor)";
  return localizedString(caption).arg(productVersionShort());
}

void showSubLaunchError(const QString& application) {
  // A hidden window that carries the application icon for the box.
  QWidget iconCarrier;
  bool ok = false;
  if (LauncherPixmaps* cache = launcherPixmaps()) {
    const QImage* icon = cache->image(0, &ok);
    if (ok) iconCarrier.setWindowIcon(QIcon(QPixmap::fromImage(*icon)));
  }
  const QString text =
      localizedString("$$$/LauncherMain/SubLaunchErrorMsg=Could not launch %1. Launching the Welcome application.")
          .arg(application);
  qDebug().noquote() << "direct launch failed:" << text;
  showMessageBox({BoxIcon::Warning,
                  &iconCarrier,
                  localizedString("$$$/LauncherMain/SubLaunchErrorCaption=Error Launching Application"),
                  text,
                  {localizedString("$$$/LauncherUtils/OK=OK")},
                  0});
}

FirstLaunchMarker readFirstLaunchMarker() {
  reg::Key key;
  reg::Result rc = reg::openKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_READ, &key);
  if (rc == reg::ERROR_SUCCESS) {
    char buffer[520];
    uint32_t size = sizeof buffer;
    rc = key.query(kFirstLaunchValue, nullptr, buffer, &size);
  }
  key.close();
  switch (rc) {
    // A marker longer than the buffer is there all the same.
    case reg::ERROR_SUCCESS:
    case reg::ERROR_MORE_DATA: return FirstLaunchMarker::present;
    case reg::ERROR_FILE_NOT_FOUND: return FirstLaunchMarker::absent;
    default: return FirstLaunchMarker::unknown;
  }
}

void runFirstLaunchStep() {
  // Only a marker known to be missing starts the service: a hive that cannot
  // be read now (damaged, locked, left half-written) may well hold it, and
  // the registry has said what is wrong with it.
  if (readFirstLaunchMarker() != FirstLaunchMarker::absent) return;

  startFileMonitorService();
  // Without the right to write the machine hive the marker stays missing,
  // and the next start that gets here runs the commands again.
  reg::Key key;
  if (reg::createKey(reg::Hive::LocalMachine, kFirstLaunchKey, reg::KEY_ALL_ACCESS, &key) == reg::ERROR_SUCCESS) {
    key.set(kFirstLaunchValue, reg::REG_SZ, nullptr, 0);
  }
}
