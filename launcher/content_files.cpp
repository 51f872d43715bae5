/*
 * File and folder helpers built on QFile, QDir and QFileInfo. copyFolderTree and removeFolderTree
 * recurse into themselves and lean on removeFile, clearReadOnly and makePath, while
 * createDirectoryChain builds folders by walking the separators in the path's text. Their listings
 * pass QDir::NoSymLinks, so links found in a tree are left out of both copying and removing.
 */
#include "launcher/content_files.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

bool removeFile(const QString& path) {
  if (path.isEmpty()) return false;
  return QFile::remove(path);
}

bool clearReadOnly(const QString& path) {
  const QFileInfo info(path);
  // A link is left alone so its target's permissions are not changed; the result then only tells
  // whether the path exists.
  if (!info.exists() || info.isSymLink()) return info.exists();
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
  if (slash > rootSlash && !makePath(absolute.left(slash))) return false;
  return QDir().mkdir(absolute);
}

void copyFolderTree(const QString& source, const QString& target) {
  const QFileInfoList entries = QDir(source).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                                                           QDir::Name | QDir::IgnoreCase);
  if (!QFileInfo::exists(target)) makePath(target);
  for (const QFileInfo& entry : entries) {
    const QString t = target + QLatin1Char('/') + entry.fileName();
    if (entry.isDir()) {
      // A link standing where a folder goes would lead the copy elsewhere.
      if (QFileInfo(t).isSymLink()) {
        qDebug().noquote() << "content: not copying through the link" << t;
        continue;
      }
      copyFolderTree(entry.filePath(), t);
      continue;
    }
    // A link at the target is removed itself, never written through.
    if (!QFileInfo(t).isWritable() && !QFileInfo(t).isSymLink()) clearReadOnly(t);
    removeFile(t);
    QFile::copy(entry.filePath(), t);
  }
}

bool removeFolderTree(const QString& path) {
  if (path.isEmpty()) return true;
  QDir folder(path);
  if (!folder.exists()) return true;
  const QFileInfoList entries =
      folder.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoSymLinks | QDir::NoDotAndDotDot);
  for (const QFileInfo& entry : entries) {
    // Results of subfolders are ignored; a subfolder left behind makes the final rmdir fail
    // instead.
    if (entry.isDir()) removeFolderTree(entry.absoluteFilePath());
    else folder.remove(entry.absoluteFilePath());
  }
  // Hidden files are not listed, since QDir::Hidden is not asked for; thumbs.db is removed by name
  // so it cannot keep the folder.
  if (folder.exists(QStringLiteral("thumbs.db"))) folder.remove(QStringLiteral("thumbs.db"));
  return folder.rmdir(folder.absolutePath());
}

bool createDirectoryChain(const QString& path) {
  auto separatorAfter = [&path](qsizetype from) {
    // A backslash is looked for first and a slash only when none follows, so in "a/b\c" the slash
    // is skipped.
    const qsizetype back = path.indexOf(QLatin1Char('\\'), from);
    return back >= 0 ? back : path.indexOf(QLatin1Char('/'), from);
  };
  // The first separator ends a drive or root and is never made a folder; one more backslash right
  // after it is skipped as well. Example: for "C:\a\b" pos starts at 3, "C:\a" is made, and "b" is
  // not.
  qsizetype pos = separatorAfter(0);
  if (pos >= 0) {
    ++pos;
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
