/*
 * Provides file and folder helpers for launcher content. Some are plain path-based helpers for
 * removing files, clearing read-only bits, making and removing folders, and building directory
 * chains. FolderBelowRoot opens a folder below a root once through platform::folders, then reads,
 * replaces, removes and copies through that handle, with names resolved relative to it.
 * copyTreeInto walks a source folder with QDir, skipping symbolic links. It opens each subfolder
 * through its parent's descriptor, recursing to depth 32 at most, and writes each file whole with
 * replaceFileIn.
 */
#include "launcher/content/content_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "platform/folders.h"

bool removeFile(const QString& path) {
  if (path.isEmpty()) return false;
  return QFile::remove(path);
}

bool clearReadOnly(const QString& path) {
  const QFileInfo info(path);
  // A missing path gives false. A symbolic link gives true without its permissions being touched,
  // so whatever it points to is not made writable.
  if (!info.exists() || info.isSymLink()) return info.exists();
  // The result of setPermissions is not checked; success is judged only by the file still
  // existing.
  QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::WriteOwner);
  return QFileInfo::exists(path);
}

bool makePath(const QString& path) {
  if (QDir(path).exists()) return true;
  const QString absolute = QDir(path).absolutePath();
  const qsizetype slash = absolute.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return true;
  // The last separator of a root: "/" here, "C:/" on a drive.
  const qsizetype rootSlash = absolute.startsWith(QLatin1Char('/')) ? 0 : 2;
  // Parents are made first, down to the root. For example, "C:/a/b" has its last slash at index 4
  // (above 2), so it recurses into "C:/a", whose slash at 2 stops the recursion before "C:/a" is
  // made.
  if (slash > rootSlash && !makePath(absolute.left(slash))) return false;
  return QDir().mkdir(absolute);
}

namespace {

namespace files = platform::files;

// Folders nested deeper than this are not copied.
constexpr int kMaxCopyDepth = 32;

std::string localPath(const QString& path) { return QFile::encodeName(path).toStdString(); }

QString withSlash(const QString& path) { return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/'); }

// Copies what `source` holds into the folder held by `target` (shown as
// targetPath), one file at a time, each put in place whole.
void copyTreeInto(const QString& source, platform::DescriptorRef target, const QString& targetPath, int depth) {
  const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                           QDir::Name | QDir::IgnoreCase);
  for (const QFileInfo& entry : entries) {
    const std::string name = localPath(entry.fileName());
    const QString shown = targetPath + entry.fileName();
    if (entry.isDir()) {
      // A link standing where a folder goes would lead the copy elsewhere.
      const platform::Descriptor folder(files::openSubfolder(target, name));
      // The target is depth 0, so the contents of folders nested more than 32 levels below it are
      // skipped and logged, not copied.
      if (!folder.valid() || depth >= kMaxCopyDepth) {
        qDebug().noquote() << "content: not copying into" << shown << "- not a folder of its own here";
        continue;
      }
      copyTreeInto(entry.filePath(), folder.get(), shown + QLatin1Char('/'), depth + 1);
      continue;
    }
    std::string bytes, why;
    // Links are refused and a failed read is only logged; the copy goes on with the next entry.
    if (!files::readRegularFile(localPath(entry.filePath()), files::Links::Refuse, bytes, &why)) {
      qDebug().noquote() << "content: not copied:" << QString::fromStdString(why);
      continue;
    }
    // Whatever stands at the name, a link or a read-only file, is replaced.
    if (!files::replaceFileIn(target, name, bytes)) qDebug().noquote() << "content: cannot write" << shown;
  }
}

}  // namespace

// The path is kept even when opening fails, for messages. For example, "C:/r" and "a" give
// "C:/r/a/".
FolderBelowRoot::FolderBelowRoot(const QString& root, const QString& relative)
    : path_(withSlash(root) + withSlash(relative)) {
  // The root is the caller's own path; below it nothing is trusted.
  if (!makePath(root)) return;
  folder_ = platform::folders::openFolderBelow(localPath(root), localPath(relative));
}

bool FolderBelowRoot::readFile(const QString& name, QByteArray& bytes, QString* why) const {
  bytes.clear();
  if (!isOpen()) {
    if (why != nullptr) *why = path_ + QStringLiteral(": not a folder that can be used");
    return false;
  }
  std::string reason;
  const platform::Descriptor file(
      files::openRegularFileIn(folder_.get(), localPath(name), &reason, localPath(path_ + name)));
  // errno is read right after the failed open, before later calls can change it. A missing file
  // leaves `why` alone, so callers can tell absence from an error.
  const bool missing = !file.valid() && errno == ENOENT;
  std::string data;
  if (file.valid() && files::readToEnd(file.get(), data)) {
    bytes = QByteArray(data.data(), qsizetype(data.size()));
    return true;
  }
  if (why != nullptr && !missing) {
    *why = file.valid() ? path_ + name + QStringLiteral(": cannot be read") : QString::fromStdString(reason);
  }
  return false;
}

bool FolderBelowRoot::replaceFile(const QString& name, const QByteArray& bytes) const {
  return isOpen() && files::replaceFileIn(folder_.get(), localPath(name),
                                          std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool FolderBelowRoot::removeFile(const QString& name) const {
  return isOpen() && files::removeIn(folder_.get(), localPath(name));
}

void FolderBelowRoot::copyTreeFrom(const QString& source) const {
  if (isOpen()) copyTreeInto(source, folder_.get(), path_, 0);
}

void copyFolderTree(const QString& source, const QString& target) {
  // The target is created first; when its folder cannot then be opened, nothing is copied.
  if (!makePath(target)) return;
  const platform::Descriptor folder(files::openFolder(localPath(target)));
  if (folder.valid()) copyTreeInto(source, folder.get(), withSlash(target), 0);
}

bool removeFolderTree(const QString& path) {
  // An empty or missing path counts as already removed.
  if (path.isEmpty()) return true;
  QDir folder(path);
  if (!folder.exists()) return true;
  const QFileInfoList entries =
      folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    if (entry.isDir()) removeFolderTree(entry.absoluteFilePath());
    else folder.remove(entry.absoluteFilePath());
  }
  // The listing includes no hidden entries (no QDir::Hidden flag), so thumbs.db is removed by
  // name.
  if (folder.exists(QStringLiteral("thumbs.db"))) folder.remove(QStringLiteral("thumbs.db"));
  // Only this final rmdir decides the result, so a child that stayed behind shows up as failure
  // here.
  return folder.rmdir(folder.absolutePath());
}

bool createDirectoryChain(const QString& path) {
  auto separatorAfter = [&path](qsizetype from) {
    const qsizetype back = path.indexOf(QLatin1Char('\\'), from);
    // A backslash is looked for first; a slash is used only when no backslash follows `from`.
    return back >= 0 ? back : path.indexOf(QLatin1Char('/'), from);
  };
  qsizetype pos = separatorAfter(0);
  if (pos >= 0) {
    ++pos;
    // The first separator and a doubled backslash after it are skipped, so the root itself is
    // never created. For "C:\a\b", only "C:\a" is made, because the last part has no separator
    // after it.
    if (pos < path.size() && path[pos] == QLatin1Char('\\')) ++pos;
  }
  while (pos >= 0) {
    pos = separatorAfter(pos);
    if (pos < 0) break;
    const QString folder = path.left(pos);
    ++pos;
    // A folder that is there already, or a name that cannot be one, is no
    // failure; anything else is.
    if (!QDir().mkdir(folder) && !QFileInfo::exists(folder)) return false;
  }
  return true;
}
