#include "launcher/content_kits.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "filemonitor/zasrvclientlibrary.h"
#include "launcher/zip/zip_archive.h"
#include "platform/folders.h"

namespace {

// Relative to the content root, in the order they are registered: the ten
// below the root, then the same ten below the en_us locale folder.
constexpr const char16_t* kCategoryFolders[] = {
    u"Photo Fabrillas/backgrounds", u"Photo Fabrillas/filters",       u"Photo Fabrillas/frames",
    u"Photo Fabrillas/graphics",    u"Photo Fabrillas/layer styles",  u"Photo Fabrillas/photo layouts",
    u"Photo Fabrillas/photo effects", u"Photo Fabrillas/shapes",      u"Photo Fabrillas/text",
    u"Photo Fabrillas/themes"};
constexpr char16_t kLocaleFolder[] = u"Locale/en_us/";
constexpr char kKitsFolder[] = "Locale/en_us/Kits/";
constexpr char kMarkerSuffix[] = ".upk";

// Writes one entry below the root. Folders on the way are made, since a kit
// need not list them, and reached without following links, so nothing lands
// outside the root through one that stands in it; the file is written
// through its descriptor and put in place whole.
void installEntry(ZipHandle* kit, const ZipEntry& entry, const std::string& root) {
  if (!zipEntryNameIsSafe(entry.name)) {
    qDebug().noquote() << "content kit: entry not written:" << QString::fromUtf16(entry.name);
    return;
  }
  const std::string name =
      QString::fromUtf16(entry.name).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString();
  if (entry.attributes & zipAttributeDirectory) {
    if (!platform::folders::makeFoldersBelow(root, name)) qDebug().noquote() << "content kit: no safe folder" << name.c_str();
    return;
  }
  // Created with the normal permissions, whatever the entry's attributes.
  platform::folders::FileBelow file(root, name);
  int descriptor = file.descriptor();
  if (descriptor < 0) {
    qDebug().noquote() << "content kit: no safe place for" << name.c_str();
    return;
  }
  if (extractZipEntry(kit, entry.index, &descriptor, 0, zipFromHandle) == zipresult::success) file.commit();
}

}  // namespace

void RegisterContentFolder(ZAsrv::Client& client, const std::u16string& path) {
  if (!QFileInfo(QString::fromStdU16String(path)).isDir()) return;
  client.SendFoldersWithFlags({path}, true, true, true);
}

bool RegisterContentFolders(const std::u16string& root) {
  bool result = true;
  try {
    ZAsrv::Client client(ZAsrv::ServicePipeName, ZAsrv::ClientIdentity{});
    if (client.HasSession()) {
      for (const char16_t* folder : kCategoryFolders) RegisterContentFolder(client, root + folder);
      for (const char16_t* folder : kCategoryFolders) RegisterContentFolder(client, root + kLocaleFolder + folder);
    }
  } catch (...) {
    result = false;
  }
  return result;
}

bool InstallContentKits(const std::u16string& root, bool skipRegistration) {
  bool result = false;
  if (!skipRegistration) RegisterContentFolders(root);
  const QString rootPath = QString::fromStdU16String(root);
  const QString kits = rootPath + QLatin1String(kKitsFolder);
  const QStringList names = QDir(kits).entryList({QStringLiteral("*.zip")}, QDir::Files, QDir::NoSort);
  for (const QString& name : names) {
    const QString marker = kits + name + QLatin1String(kMarkerSuffix);
    if (QFileInfo::exists(marker) || QFileInfo(marker).isSymLink()) continue;
    const QString path = kits + name;
    ZipHandle* kit = openZipArchive(path.utf16(), 0, zipFromFileName);
    // Not written a marker: an archive that cannot be opened is tried again
    // at the next start.
    if (kit == nullptr) continue;
    result = true;
    // The marker comes first, so a kit that fails half-way is not retried
    // on every start; deleting the marker retries it.
    QFile markerFile(marker);
    if (markerFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) markerFile.close();
    ZipEntry entry{};
    const int count = getZipEntry(kit, -1, entry) == zipresult::success ? entry.index : 0;
    for (int i = 0; i < count; ++i) {
      if (getZipEntry(kit, i, entry) == zipresult::success) installEntry(kit, entry, rootPath.toStdString());
    }
    closeZipArchive(kit);
  }
  return result;
}
