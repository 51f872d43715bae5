/*
 * Chooses which welcome-screen snack to show and keeps its state under one registry key of the
 * current user: the newest snack's name, a freshness count and six pod indices. selectSnackConfig
 * lists the snack folders, installs new content kits, then shows the newest snack on its first
 * five starts and the first-sorted one afterwards. The folder helpers derive the pods and
 * application movie folders from the UI locale and podPlayerInUse, so they give the same paths
 * only while that flag keeps its value.
 */
#include "launcher/content/snack_config.h"

#include <QCollator>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <string>

#include "launcher/app/launcher_utils.h"
#include "launcher/app/regkey.h"
#include "launcher/content/content_kits.h"
#include "launcher/messaging/launcher_messaging.h"
#include "platform/files.h"

// Starts false, so the folders follow the Non-KVD layout until the welcome widget sets it.
std::atomic<bool> podPlayerInUse{false};

namespace {

namespace reg = platform::registry;

constexpr char16_t kSnackKey[] = u"software\\zerin\\tessarine quillory\\7.0\\WelcomeScreen";
constexpr char16_t kMostRecentSnack[] = u"mostRecentSnack";
constexpr char16_t kFreshnessCount[] = u"freshnessCount";
// In the order of readPodIndices' arguments.
constexpr const char16_t* kPodIndexNames[6] = {u"mostRecentSnack_AuthPodAIdx",   u"mostRecentSnack_AuthPodBIdx",
                                               u"mostRecentSnack_AuthPodCIdx",   u"mostRecentSnack_UnauthPodAIdx",
                                               u"mostRecentSnack_UnauthPodBIdx", u"mostRecentSnack_UnauthPodCIdx"};
// Shows the newest snack on the start it is first seen and the four after.
constexpr int kFreshStarts = 5;

// Each int is stored as its 32-bit pattern, so -1 is stored as 0xFFFFFFFF, which readPodIndices
// reads back as 0.
void writeIndices(RegKey& key, const int (&values)[6]) {
  for (int i = 0; i < 6; ++i) key.writeDword(kPodIndexNames[i], uint32_t(values[i]));
}

QString localeFolderBelowRoot() { return QStringLiteral("Locale/") + uiLocale() + QLatin1Char('/'); }

}  // namespace

QString escapeXml(const QString& text) {
  // toHtmlEscaped covers &, <, > and the double quote; the apostrophe is the one it leaves, so it
  // is replaced here.
  return text.toHtmlEscaped().replace(QLatin1Char('\''), QStringLiteral("&apos;"));
}

QString contentRoot() { return productAppDataFolder(true, false, true); }

// snackRoot is fixed to the en_us folder, while the pods folders follow uiLocale.
SnackConfig::SnackConfig(const QString& root)
    : contentRoot(root), snackRoot(root + QStringLiteral("Locale/en_us/Welcome Screen/")) {}

QString SnackConfig::selectSnackConfig() {
  RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_READ | reg::KEY_WRITE);

  QStringList names = QDir(snackRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  QCollator collator;
  // Sorted by the locale's collation, so names.last() is the greatest name in that order and is
  // taken as the newest.
  std::sort(names.begin(), names.end(),
            [&collator](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
  if (names.isEmpty()) {
    qDebug() << "No snack folder found";
    return {};
  }

  // Kits are installed only when at least one snack folder exists.
  if (InstallContentKits(contentRoot.toStdU16String(), false)) notifySnackInstalled();

  const QString newest = names.last();
  // A null result, as for a missing value, gives an empty name that differs from any folder name,
  // so the first start counts as a new snack.
  const char16_t* stored = key.readString(kMostRecentSnack);
  const QString mostRecent = stored == nullptr ? QString() : QString::fromUtf16(stored);
  int count = 0;
  if (newest != mostRecent) {
    key.writeString(kMostRecentSnack, newest.toStdU16String().c_str());
    writeIndices(key, {0, 0, 0, 0, 0, 0});
    count = kFreshStarts;
  } else {
    count = int(key.readDword(kFreshnessCount));
  }
  // The check below uses the value before this decrement. Trace: a new snack sets 5 and stores 4,
  // later starts read 4, 3, 2, 1 and store 3, 2, 1, 0, so the newest is shown five times; at 0
  // nothing is written and the count stays 0.
  if (count != 0) key.writeDword(kFreshnessCount, uint32_t(count - 1));

  // Once the count is spent, the first folder by collation is shown.
  const QString chosen = count != 0 ? newest : names.first();
  const QString config = QDir::toNativeSeparators(QDir(snackRoot).absolutePath() + QLatin1Char('/') + chosen +
                                                  QStringLiteral("/ws_config.xml"));
  // The movie reads the file: a named pipe or device planted in its place
  // would keep it waiting, so that snack is not offered (a file not there
  // yet is the movie's to handle).
  std::string why;
  const platform::Descriptor file(
      platform::files::openRegularFile(QFile::encodeName(config).toStdString(), platform::files::Links::Follow, &why));
  // ENOENT lets a missing file through, so its path is still returned; any other failure drops the
  // snack.
  if (!file.valid() && errno != ENOENT) {
    qWarning().noquote() << "snack not shown:" << QString::fromStdString(why);
    return {};
  }
  return config;
}

void readPodIndices(int* authPodAIdx, int* authPodBIdx, int* authPodCIdx, int* unauthPodAIdx, int* unauthPodBIdx,
                    int* unauthPodCIdx) {
  RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_READ);
  // A null pointer skips storing that slot, though its value is still read.
  int* const out[6] = {authPodAIdx, authPodBIdx, authPodCIdx, unauthPodAIdx, unauthPodBIdx, unauthPodCIdx};
  for (int i = 0; i < 6; ++i) {
    const uint32_t value = key.readDword(kPodIndexNames[i]);
    // A missing value and a stored 0xFFFFFFFF both read as 0.
    if (out[i] != nullptr) *out[i] = value == 0xFFFFFFFFu ? 0 : int(value);
  }
}

void writePodIndices(int authPodAIdx, int authPodBIdx, int authPodCIdx, int unauthPodAIdx, int unauthPodBIdx,
                     int unauthPodCIdx) {
  RegKey key(reg::Hive::CurrentUser, kSnackKey, reg::KEY_WRITE);
  writeIndices(key, {authPodAIdx, authPodBIdx, authPodCIdx, unauthPodAIdx, unauthPodBIdx, unauthPodCIdx});
}

QString podsFolder() { return contentRoot() + podsFolderBelowRoot(); }

QString applicationSwfFolder() { return contentRoot() + applicationSwfFolderBelowRoot(); }

QString podsFolderBelowRoot() {
  return localeFolderBelowRoot() +
         (podPlayerInUse ? QStringLiteral("Welcome Screen Pods/") : QStringLiteral("Welcome Screen Non-KVD Pods/"));
}

QString applicationSwfFolderBelowRoot() {
  // Without the pod player the application movies sit directly below the content root, outside the
  // locale folder.
  if (podPlayerInUse) return localeFolderBelowRoot() + QStringLiteral("Application SWFs/");
  return QStringLiteral("Application SWFs/");
}

QString xmlFileList(const QString& folder) {
  // An empty folder name gives an empty list instead of listing the current directory.
  if (folder.isEmpty()) return {};
  QString list;
  const QStringList names = QDir(folder, QStringLiteral("*.xml")).entryList();
  for (const QString& name : names) list += QStringLiteral("<file>") + escapeXml(name) + QStringLiteral("</file>");
  return list;
}
