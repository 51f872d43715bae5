// The launcher's skin images, loaded from the bitmaps folder. In this build
// the cache loads an image when it is first asked for; only the application
// icon (index 0) is drawn.
#pragma once

#include <QImage>
#include <QString>
#include <memory>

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

  LauncherPixmaps();
  ~LauncherPixmaps();
  LauncherPixmaps(const LauncherPixmaps&) = delete;
  LauncherPixmaps& operator=(const LauncherPixmaps&) = delete;

  // The image at `index` (0 to 15), loaded on first use; ok tells whether it
  // loaded. Null for an index out of range.
  QImage* image(int index, bool* ok = nullptr);
  void releaseAll();

 private:
  std::unique_ptr<QImage> images_[kImageCount];
};

// The process's image cache, set by main (null before and after).
extern LauncherPixmaps* imageCache;
LauncherPixmaps* launcherPixmaps();
