/*
 * Holds the launcher's process-wide settings in file-scope globals and builds the other values
 * from them. The folder setters must run before dictionaryPath, bitmapsFolder and loadDictionary,
 * because these only join the stored strings. The locale takes a fixed path. uiLocale opens the
 * product key for writing and reads "Locale". When that gives nothing, readLocaleFallback tries a
 * read-only open and then a writable one. Any missing value is written back as a default, and the
 * result is finally checked against the locale table. Boxes go through showMessageBox, and the
 * version strings come from the compiled-in kVersion.
 */
#include "launcher/app/launcher_utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWidget>

#include "launcher/app/message_box.h"
#include "launcher/texts/locale_util.h"
#include "launcher/texts/localized_strings.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace reg = platform::registry;

namespace {

// The version of this build, in place of a version resource.
constexpr int kVersion[4] = {7, 0, 0, 0};

// The "Locale" value is read into 48 units: 47 characters and the NUL.
constexpr uint32_t kLocaleUnits = 48;

// Stored exactly as given; unlike the assets and locale folders, no slash is added.
QString applicationFolderPath;
QString assetsFolderPath;
QString bitmapsFolderPath;
QString localeFolderPath;
QWidget* mainWidgetPointer = nullptr;

// Adds the slash only when it is missing, so "a/b" and "a/b/" both become "a/b/".
QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Reads "Locale"; false when the read fails or the value does not fit.
bool readLocaleValue(const reg::Key& key, QString* text) {
  // Zero-filled, so a value shorter than the buffer is NUL-terminated inside it.
  char16_t buffer[kLocaleUnits] = {};
  // The size is in bytes: 48 units times 2 gives 96.
  uint32_t size = sizeof buffer;
  if (key.query(u"Locale", nullptr, buffer, &size) != reg::ERROR_SUCCESS) {
    text->clear();
    return false;
  }
  // size / 2 turns the returned byte count into units, capped at 47. For example "fr_fr" with its
  // NUL returns 12 bytes, which is 6 units, and the find below cuts it to 5.
  std::u16string value(buffer, std::min<uint32_t>(size / 2, kLocaleUnits - 1));
  const size_t nul = value.find(u'\0');
  if (nul != std::u16string::npos) value.resize(nul);
  *text = toQString(value);
  return true;
}

void writeLocaleValue(reg::Key& key, const QString& locale) {
  // Cut to 47 characters, so a value written here always fits readLocaleValue's 48-unit buffer
  // when read back.
  const auto bytes = reg::stringBytes(toWString(locale.left(kLocaleUnits - 1)));
  key.set(u"Locale", reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Locale codes go into folder names, so only a row of the table passes.
bool isTableLocale(const QString& locale) {
  try {
    const unsigned index = localeIndex(locale.toStdString());
    // Both the first and the last row of the table are rejected, so only indexes 1 through
    // kLocaleRowCount - 2 pass; any std::exception from localeIndex counts as a rejection too.
    return index > 0 && index < kLocaleRowCount - 1;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void setApplicationFolder(const QString& path) { applicationFolderPath = path; }
QString applicationFolder() { return applicationFolderPath; }

void setAssetsFolder(const QString& path) {
  assetsFolderPath = withSlash(path);
  // Derived when the assets folder is set, so setting the assets folder again also moves the
  // bitmaps folder.
  bitmapsFolderPath = assetsFolderPath + QStringLiteral("bitmaps/");
}
QString assetsFolder() { return assetsFolderPath; }
QString bitmapsFolder() { return bitmapsFolderPath; }

void setLocaleFolder(const QString& path) { localeFolderPath = withSlash(path); }
QString localeFolder() { return localeFolderPath; }

QString dictionaryPath(const QString& fileName) {
  // Calls uiLocale() and so reads the registry on every call; with locale folder "/x/locale/" and
  // locale "en_us", "loquary.dct" becomes "/x/locale/en_us/loquary.dct".
  return QStringLiteral("%1%2/%3").arg(localeFolderPath, uiLocale(), fileName);
}

QString productVersion(int* major, int* minor, int* third, int* fourth) {
  if (major) *major = kVersion[0];
  if (minor) *minor = kVersion[1];
  if (third) *third = kVersion[2];
  if (fourth) *fourth = kVersion[3];
  return QStringLiteral("%1.%2.%3.%4").arg(kVersion[0]).arg(kVersion[1]).arg(kVersion[2]).arg(kVersion[3]);
}

QString productVersionShort(int* major, int* minor) {
  if (major) *major = kVersion[0];
  if (minor) *minor = kVersion[1];
  return QStringLiteral("%1.%2").arg(kVersion[0]).arg(kVersion[1]);
}

QString applicationLongName() { return localizedString("$$$/main/AppNameLongQuillory=Zerin Tessarine Quillory"); }
QString productFolderName() { return QStringLiteral("Tessarine Quillory"); }
QString organizerFolderName() { return QStringLiteral("Organizer"); }

std::u16string productRegistryPath() {
  return toWString(QStringLiteral("Software\\Zerin\\%1\\%2\\%3")
                       .arg(productFolderName(), productVersionShort(), organizerFolderName()));
}

// At most 255 units are copied, so the terminating NUL always fits in the 256-unit buffer; a
// longer path is cut short.
void productRegistryPath(char16_t (&buffer)[256]) {
  const std::u16string path = productRegistryPath();
  const size_t count = std::min<size_t>(path.size(), 255);
  std::copy_n(path.begin(), count, buffer);
  buffer[count] = u'\0';
}

QString uiLocale() {
  const std::u16string path = productRegistryPath();
  reg::Key key;
  // Without the right to write the machine hive this fails, and the key is
  // then used neither to read nor to store.
  const bool open = reg::createKey(reg::Hive::LocalMachine, path, reg::KEY_ALL_ACCESS, &key) == reg::ERROR_SUCCESS;
  QString locale;
  if (open) readLocaleValue(key, &locale);
  // Empty means the key did not open or the value was missing or empty. Either way the fallback
  // decides, and its answer is stored when the key is open.
  if (locale.isEmpty()) {
    locale = readLocaleFallback();
    if (open) writeLocaleValue(key, locale);
  }
  key.close();
  // Any code that starts with "en" in either case, such as "EN_gb", becomes "en_us" before the
  // table check.
  if (locale.left(2).toLower() == QStringLiteral("en")) locale = QStringLiteral("en_us");
  // Codes that are not table rows fall back to "en_us", so only table codes ever reach the folder
  // name built by dictionaryPath.
  if (!isTableLocale(locale)) locale = QStringLiteral("en_us");
  return locale;
}

QString readLocaleFallback() {
  const std::u16string path = productRegistryPath();
  reg::Key key;
  bool open = reg::openKey(reg::Hive::LocalMachine, path, reg::KEY_READ, &key) == reg::ERROR_SUCCESS;
  QString locale;
  // A read-only open is tried first so the value can be read without write rights; the writable
  // create is tried only when this read fails.
  bool read = open && readLocaleValue(key, &locale);
  if (!read) {
    key.close();
    open = reg::createKey(reg::Hive::LocalMachine, path, reg::KEY_ALL_ACCESS, &key) == reg::ERROR_SUCCESS;
    if (open) readLocaleValue(key, &locale);
  }
  // "en_us" is the last default; it is written back whenever a key is open at this point.
  if (locale.isEmpty()) {
    locale = QStringLiteral("en_us");
    if (open) writeLocaleValue(key, locale);
  }
  key.close();
  return locale;
}

bool loadDictionary() {
  const QString locale = uiLocale();
  // Stays at the en_us index when localeIndex throws, so the built-in texts below still have a
  // language.
  unsigned index = kEnUsLocaleIndex;
  try {
    index = localeIndex(locale.toLocal8Bit().toStdString());
  } catch (const std::exception&) {
    // uiLocale answers only codes of the table; keep the default texts.
  }
  const QString path = dictionaryPath(QStringLiteral("loquary.dct"));
  if (loadDictionaryFile(toWString(path), static_cast<int>(index), false)) return true;

  qDebug() << "main: dictionary file missing";
  std::u16string caption;
  std::u16string text;
  std::u16string button;
  // These texts come from a built-in table chosen by index, not from the dictionary that just
  // failed to load.
  cannotStartTexts(index, caption, text, button);
  showMessageBox({BoxIcon::Critical, nullptr, toQString(caption), toQString(text), {toQString(button)}, 0});
  return false;
}

void showMissingFilesAlert(QWidget* parent) {
  showMessageBox({BoxIcon::Critical,
                  parent,
                  applicationLongName(),
                  localizedString("$$$/KsApplication/MissingFilesMessage=%1 cannot start or continue because of "
                                  "missing file(s). Please reinstall.")
                      .arg(productFolderName()),
                  {localizedString("$$$/KsLoquary/OK=OK")},
                  0});
}

void showUpdateRequiredAlert(QWidget* parent) {
  const std::string body =
      "$$$/LauncherWindow/UpdateRequireBody=Tessanet services require an update to Tessarine Quillory. Please "
      "update Quillory using the Zerin Update Manager (Help>Updates...) or by checking the Zerin website at " +
      makerWebAddress().toStdString() + ".";
  const int answer =
      showMessageBox({BoxIcon::Warning,
                      parent,
                      localizedString("$$$/LauncherMain/SubLaunchUpdateRequiredCaption=Update Required"),
                      localizedString(body),
                      {localizedString("$$$/KsLoquary/Update=Update"), localizedString("$$$/KsLoquary/Cancel=Cancel")},
                      0});
  // Answer 0 is the first button, Update; Cancel (1) or closing the box (-1) opens nothing. The
  // address is opened for the stored main widget rather than parent, and without an error box.
  if (answer == 0) openUrl(mainWidgetPointer, makerWebAddress() + QStringLiteral("/go/tql_backcompatible"), false);
}

bool openUrl(QWidget* widget, const QString& url, bool showError) {
  // Pending events are processed before the address is handed over.
  QCoreApplication::processEvents();
  if (platform::process::openUrl(url.toStdString())) return true;
  if (showError) {
    showMessageBox({BoxIcon::Warning,
                    widget,
                    localizedString("$$$/LauncherUtils/BrowserErrorCaption=Error Launching Browser"),
                    localizedString("$$$/LauncherUtils/BrowserError=Could not launch browser. Please ensure that your "
                                    "browser is properly configured and try again."),
                    {localizedString("$$$/LauncherUtils/OK=OK")},
                    0});
  }
  return false;
}

QString makerWebAddress() {
  return QString::fromStdString(platform::paths::setting("ZERIN_MAKER_WEB_ADDRESS", "https://www.zerin.example"));
}

QString appDataFolder(bool common) {
  if (common) {
    const std::string folder = platform::paths::commonAppDataFolder();
    // The machine folder is made with mode 0755 and the per-user one with 0700. When the machine
    // folder cannot be made, the per-user folder is tried, and an empty string means neither could
    // be made.
    if (platform::paths::makeFolders(folder, 0755)) return QString::fromStdString(folder);
  }
  const std::string folder = platform::paths::userAppDataFolder();
  if (platform::paths::makeFolders(folder, 0700)) return QString::fromStdString(folder);
  return {};
}

QString productAppDataFolder(bool common, bool withOrganizer, bool withVersion) {
  const QString base = appDataFolder(common);
  // Without a base the path stays relative rather than starting at "/".
  QString path = base.isEmpty() ? QStringLiteral("Zerin/") : base + QStringLiteral("/Zerin/");
  path += productFolderName();
  // The version is always part of a per-user path, but for the common folder only when withVersion
  // is set.
  if (!common || withVersion) path += QLatin1Char('/') + productVersionShort();
  path += QLatin1Char('/');
  if (withOrganizer) path += organizerFolderName() + QLatin1Char('/');
  return path;
}

// Only the pointer is stored, and showUpdateRequiredAlert uses it, so it must be cleared before
// the widget is destroyed.
void setMainWidget(QWidget* widget) { mainWidgetPointer = widget; }
QWidget* mainWidget() { return mainWidgetPointer; }
