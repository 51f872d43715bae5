#include "launcher/content/content_kits.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "filemonitor/zasrvclientlibrary.h"
#include "platform/files.h"
#include "zipreader/zip_archive.h"
#include "zipreader/zip_target.h"

namespace {

// Relative to the content root, in the order they are registered: the ten
// below the root, then the same ten below the en_us locale folder.
constexpr const char16_t* kCategoryFolders[] = {u"Photo Fabrillas/backgrounds",   u"Photo Fabrillas/filters",
                                                u"Photo Fabrillas/frames",        u"Photo Fabrillas/graphics",
                                                u"Photo Fabrillas/layer styles",  u"Photo Fabrillas/photo layouts",
                                                u"Photo Fabrillas/photo effects", u"Photo Fabrillas/shapes",
                                                u"Photo Fabrillas/text",          u"Photo Fabrillas/themes"};
constexpr char16_t kLocaleFolder[] = u"Locale/en_us/";
constexpr char kKitsFolder[] = "Locale/en_us/Kits/";
constexpr char kMarkerSuffix[] = ".upk";

// The parts of a safe entry name, "\\" counting as "/", without empty and
// "." parts.
std::vector<std::string> partsOf(const std::string& name) {
  std::vector<std::string> parts;
  for (const QString& part : QString::fromStdString(name).split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
    if (part != QLatin1String(".")) parts.push_back(part.toStdString());
  }
  return parts;
}

// The folder below the root where an entry with these parts goes.
QString folderOf(const QString& root, const std::vector<std::string>& parts) {
  QString folder = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) folder += QLatin1Char('/') + QString::fromStdString(parts[i]);
  return QDir::cleanPath(folder);
}

// Says why an entry's data did not reach its file: the folder could not take
// it (a full disk, a file-size limit), with the system's reason, or the
// data itself was bad.
void sayNotWritten(zipResult result, int writeError, const QString& folder, const std::string& name) {
  if (result == zipresult::writeFailed && writeError != 0) {
    QString reason = QString::fromLocal8Bit(std::strerror(writeError));
    if (!reason.isEmpty()) reason[0] = reason[0].toLower();
    qWarning().noquote() << QStringLiteral("content kit: entry not written, writing it to %1 failed (%2): %3")
                                .arg(folder, reason, QString::fromStdString(name));
    return;
  }
  qDebug().noquote() << "content kit: entry not written, its data did not check out:" << name.c_str();
}

// Writes one entry below the root. Folders on the way are made, since a kit
// need not list them, and reached without following links, so nothing lands
// outside the root through one that stands in it; the folder of one entry
// is kept open for the entries after it in the same folder. The file is
// written under a temporary name beside its own and renamed over it only
// once its data checked out, so a file cut short (by a bad entry, a full
// disk or a kill) never stands under the entry's name.
void installEntry(ZipHandle* kit, const ZipEntry& entry, const QString& root, zipreader::TargetFolders& folders) {
  if (!zipEntryNameIsSafe(entry.name)) {
    qDebug().noquote() << "content kit: entry not written:" << QString::fromUtf16(entry.name);
    return;
  }
  const std::string name = QString::fromUtf16(entry.name).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString();
  const std::vector<std::string> parts = partsOf(name);
  if (parts.empty()) return;
  if (entry.attributes & zipAttributeDirectory) {
    if (!folders.reach(parts, parts.size(), true).valid())
      qDebug().noquote() << "content kit: no safe folder" << name.c_str();
    return;
  }
  // Created with the normal permissions, whatever the entry's attributes.
  zipreader::PendingFile file;
  zipreader::TargetProblem problem = zipreader::TargetProblem::createFailed;
  // A folder kept from an earlier entry may have been removed since: a
  // failure there is tried once more on a fresh walk.
  for (int attempt = 0; attempt < 2 && problem == zipreader::TargetProblem::createFailed; ++attempt) {
    const platform::DescriptorRef folder = folders.reach(parts, parts.size() - 1, attempt > 0);
    if (!folder.valid()) break;
    problem = file.create(folder, parts.back(), 0666);
  }
  if (problem != zipreader::TargetProblem::none) {
    qDebug().noquote() << "content kit: no safe place for" << name.c_str();
    return;
  }
  int descriptor = static_cast<int>(file.descriptor().native());
  const zipResult extracted = extractZipEntry(kit, entry.index, &descriptor, 0, zipFromHandle);
  if (extracted != zipresult::success) {
    sayNotWritten(extracted, lastZipWriteError, folderOf(root, parts), name);
    return;
  }
  switch (file.commit()) {
    case zipreader::TargetProblem::none: break;
    case zipreader::TargetProblem::special:
      qWarning().noquote() << "content kit: entry not written, a named pipe, device or socket stands at"
                           << name.c_str();
      break;
    case zipreader::TargetProblem::folder:
      qDebug().noquote() << "content kit: entry not written, a folder stands at" << name.c_str();
      break;
    default: qDebug().noquote() << "content kit: entry could not be put in place:" << name.c_str(); break;
  }
}

// The kit opened by its path, never waiting on what stands there: anything
// but a regular file (a named pipe, a device, a link) is refused with a
// message. Null also when it is no archive.
ZipHandle* openKit(const QString& path) {
  std::string why;
  platform::Descriptor file(platform::files::openRegularFile(path.toStdString(), platform::files::Links::Refuse, &why));
  if (!file.valid()) {
    if (errno != ENOENT) qWarning().noquote() << "content kit: skipped," << QString::fromStdString(why);
    return nullptr;
  }
  int descriptor = static_cast<int>(file.native());
  return openZipArchive(&descriptor, 0, zipFromHandle);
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
  // System entries too (named pipes, devices, dangling links), so that one
  // named like a kit is refused with a word rather than passed over.
  const QStringList names = QDir(kits).entryList({QStringLiteral("*.zip")}, QDir::Files | QDir::System, QDir::NoSort);
  for (const QString& name : names) {
    const QString marker = kits + name + QLatin1String(kMarkerSuffix);
    if (QFileInfo::exists(marker) || QFileInfo(marker).isSymLink()) continue;
    const QString path = kits + name;
    ZipHandle* kit = openKit(path);
    // Not written a marker: an archive that cannot be opened is tried again
    // at the next start.
    if (kit == nullptr) continue;
    result = true;
    // The marker comes first, so a kit that fails half-way is not retried
    // on every start; deleting the marker retries it.
    QFile markerFile(marker);
    if (markerFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) markerFile.close();
    zipreader::TargetFolders folders;
    folders.reset(platform::files::openFolder(rootPath.toStdString()));
    ZipEntry entry{};
    const int count = getZipEntry(kit, -1, entry) == zipresult::success ? entry.index : 0;
    for (int i = 0; i < count; ++i) {
      if (getZipEntry(kit, i, entry) == zipresult::success) installEntry(kit, entry, rootPath, folders);
    }
    closeZipArchive(kit);
  }
  return result;
}
