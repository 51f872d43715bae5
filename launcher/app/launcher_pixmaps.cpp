/*
 * Keeps the launcher's skin images and masks in two fixed arrays of owned slots, each filled the
 * first time its index is asked for. The constructor walks every image index and then every mask
 * index through image() and mask(), so every file is loaded and checked up front. The first
 * failure clears whatever was loaded and rethrows. Both accessors share entry() for the bounds
 * check and caching, and both read through readSkinFile. readSkinFile builds paths from
 * bitmapsFolder(), so setAssetsFolder must have run before the constructor.
 */
#include "launcher/app/launcher_pixmaps.h"

#include <QDebug>
#include <cerrno>
#include <string>

#include "launcher/app/launcher_utils.h"
#include "platform/files.h"

// Not assigned anywhere in this file; launcherPixmaps() only returns it, so it stays null until
// other code sets it.
LauncherPixmaps* imageCache = nullptr;

namespace {

// Indexed by image number, so this order is the order image(i) uses; entry 0 is the application
// icon.
const char* const kImageFileNames[LauncherPixmaps::kImageCount] = {
    "common/TQL_AppIcon_Md.png",       "common/TQL_AppIcon_Large.png", "common/Qy_WinFrameLL.png",
    "common/Qy_WinFrameLR_NoGrip.png", "common/Qy_WinFrameBottom.png", "common/Qy_WinFrameLeft.png",
    "common/Qy_WinFrameRight.png",     "common/Qy_DrpDwnArrow_N.png",  "common/Qy_DrpDwnArrow_R.png",
    "common/Qy_DrpDwnArrow_DN.png",    "common/Qy_DialogFrameTop.png", "common/Qy_DialogFrameUL.png",
    "common/Qy_DialogFrameUR.png",     "common/Qy_DialogClose_N.png",  "common/Qy_DialogClose_R.png",
    "common/Qy_DialogClose_DN.png",
};

const char* const kMaskFileNames[LauncherPixmaps::kMaskCount] = {
    "common/Qy_WinFrameUL_Mask.bmp",
    "common/Qy_WinFrameUR_Mask.bmp",
    "common/Qy_WinFrameLL_Mask.bmp",
    "common/Qy_WinFrameLR_Mask.bmp",
};

// Loads an entry that is not there yet; an index out of range gives null.
template <typename T, int N, typename Load>
T* entry(std::unique_ptr<T> (&entries)[N], int index, bool* ok, Load load) {
  // The bound check runs before any slot is touched, so an index of -1 or N returns null with ok
  // false and allocates nothing.
  if (index < 0 || index >= N) {
    if (ok) *ok = false;
    return nullptr;
  }
  auto& slot = entries[index];
  if (slot) {
    if (ok) *ok = true;
    return slot.get();
  }
  // The slot is created before loading and kept even when the load fails. A later call then finds
  // it present and reports ok true without retrying; only releaseAll() empties it again.
  slot = std::make_unique<T>();
  const bool loaded = load(*slot);
  if (ok) *ok = loaded;
  return slot.get();
}

// A skin file's bytes. Qt's own loaders would open a named pipe put in its
// place and wait on it for ever, so the file is read here, as a regular
// file only; a file that is there but refused is named on the debug output.
bool readSkinFile(const char* name, QByteArray& bytes) {
  // Plain concatenation relies on bitmapsFolder() ending with "/", which setAssetsFolder
  // guarantees.
  const std::string path = (bitmapsFolder() + QString::fromLatin1(name)).toStdString();
  std::string data, why;
  if (!platform::files::readRegularFile(path, platform::files::Links::Follow, data, &why)) {
    // ENOENT is left unlogged, so a simply missing file stays quiet here; any other errno value is
    // printed with the reason text from the read.
    if (errno != ENOENT) qWarning().noquote() << "skin file not read:" << QString::fromStdString(why);
    return false;
  }
  bytes = QByteArray(data.data(), qsizetype(data.size()));
  return true;
}

}  // namespace

const char* LauncherPixmaps::imageFileName(int index) {
  // Same bound check as entry(), so an out-of-range index gives null instead of reading past the
  // table.
  return index >= 0 && index < kImageCount ? kImageFileNames[index] : nullptr;
}

const char* LauncherPixmaps::maskFileName(int index) {
  return index >= 0 && index < kMaskCount ? kMaskFileNames[index] : nullptr;
}

LauncherPixmaps::LauncherPixmaps() {
  try {
    // Images are checked before masks, so when both kinds are missing the exception names an
    // image.
    for (int i = 0; i < kImageCount; ++i) {
      bool ok = false;
      image(i, &ok);
      if (!ok) {
        throw LauncherPixmapsException(QStringLiteral("Image file not found: ") +
                                       QString::fromLatin1(kImageFileNames[i]));
      }
    }
    for (int i = 0; i < kMaskCount; ++i) {
      bool ok = false;
      mask(i, &ok);
      if (!ok) {
        throw LauncherPixmapsException(QStringLiteral("Mask file not found: ") +
                                       QString::fromLatin1(kMaskFileNames[i]));
      }
    }
  } catch (...) {
    // Every slot is cleared before any exception, including one from allocation, leaves the
    // constructor.
    releaseAll();
    throw;
  }
}

LauncherPixmaps::~LauncherPixmaps() { releaseAll(); }

QImage* LauncherPixmaps::image(int index, bool* ok) {
  // The lambda captures index only to pick the file name; entry() has already checked the range,
  // so the table lookup stays in bounds.
  return entry(images_, index, ok, [index](QImage& image) {
    QByteArray bytes;
    return readSkinFile(kImageFileNames[index], bytes) && image.loadFromData(bytes);
  });
}

QBitmap* LauncherPixmaps::mask(int index, bool* ok) {
  return entry(masks_, index, ok, [index](QBitmap& bitmap) {
    QByteArray bytes;
    QImage image;
    // A mask is decoded as an ordinary image first and then converted; a conversion that yields a
    // null bitmap counts as a failed load.
    if (!readSkinFile(kMaskFileNames[index], bytes) || !image.loadFromData(bytes)) return false;
    bitmap = QBitmap::fromImage(image);
    return !bitmap.isNull();
  });
}

void LauncherPixmaps::releaseAll() {
  // reset() empties each slot, so the next image(i) or mask(i) reads the file from disk again.
  for (auto& image : images_) image.reset();
  for (auto& mask : masks_) mask.reset();
}

LauncherPixmaps* launcherPixmaps() { return imageCache; }
