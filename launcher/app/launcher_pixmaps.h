// The launcher's skin images, loaded from the bitmaps folder once at
// start-up. Of these only the application icon (image 0) is drawn; the rest
// belong to the installation and must be there.
#pragma once

#include <QBitmap>
#include <QImage>
#include <QString>
#include <memory>

// A skin image or mask that cannot be loaded; the text names the file.
class LauncherPixmapsException {
 public:
  explicit LauncherPixmapsException(QString text) : text_(std::move(text)) {}
  const QString& text() const { return text_; }

 private:
  QString text_;
};

class LauncherPixmaps {
 public:
  static constexpr int kImageCount = 16;
  static constexpr int kMaskCount = 4;

  // Loads every image, then every mask. Throws LauncherPixmapsException for
  // the first one that does not load, having released the rest.
  LauncherPixmaps();
  ~LauncherPixmaps();
  LauncherPixmaps(const LauncherPixmaps&) = delete;
  LauncherPixmaps& operator=(const LauncherPixmaps&) = delete;

  // The image at `index` (0 to 15), loaded when it is not there yet; `ok`
  // tells whether it is loaded. Null (and ok false) for an index out of
  // range.
  QImage* image(int index, bool* ok = nullptr);
  // The same for the masks (0 to 3).
  QBitmap* mask(int index, bool* ok = nullptr);
  // Drops every loaded image and mask; the next request loads it again.
  void releaseAll();

  // The files, relative to the bitmaps folder.
  static const char* imageFileName(int index);
  static const char* maskFileName(int index);

 private:
  std::unique_ptr<QImage> images_[kImageCount];
  std::unique_ptr<QBitmap> masks_[kMaskCount];
};

// The process's image cache, set by main (null before and after).
extern LauncherPixmaps* imageCache;
LauncherPixmaps* launcherPixmaps();
