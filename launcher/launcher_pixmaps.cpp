/*
 * Keeps a fixed table of sixteen skin images. Each is loaded from the bitmaps folder plus its
 * relative path on the first image() call for its index. The cache owns each loaded image until
 * releaseAll or its own destruction. launcherPixmaps returns the global imageCache pointer that
 * main sets.
 */
#include "launcher/launcher_pixmaps.h"

#include "launcher/launcher_utils.h"

LauncherPixmaps* imageCache = nullptr;

namespace {

const char* const kImageFileNames[LauncherPixmaps::kImageCount] = {
    "common/TQL_AppIcon_Md.png",      "common/TQL_AppIcon_Large.png",   "common/Qy_WinFrameLL.png",
    "common/Qy_WinFrameLR_NoGrip.png", "common/Qy_WinFrameBottom.png",  "common/Qy_WinFrameLeft.png",
    "common/Qy_WinFrameRight.png",    "common/Qy_DrpDwnArrow_N.png",    "common/Qy_DrpDwnArrow_R.png",
    "common/Qy_DrpDwnArrow_DN.png",   "common/Qy_DialogFrameTop.png",   "common/Qy_DialogFrameUL.png",
    "common/Qy_DialogFrameUR.png",    "common/Qy_DialogClose_N.png",    "common/Qy_DialogClose_R.png",
    "common/Qy_DialogClose_DN.png",
};

}  // namespace

LauncherPixmaps::LauncherPixmaps() = default;
LauncherPixmaps::~LauncherPixmaps() { releaseAll(); }

QImage* LauncherPixmaps::image(int index, bool* ok) {
  if (index < 0 || index >= kImageCount) {
    if (ok) *ok = false;
    return nullptr;
  }
  auto& entry = images_[index];
  if (entry) {
    if (ok) *ok = true;
    return entry.get();
  }
  // The slot is filled before the load's outcome is known, so after a failed load later calls
  // return that same empty image with ok set to true and do not load again.
  entry = std::make_unique<QImage>();
  const bool loaded = entry->load(bitmapsFolder() + QString::fromLatin1(kImageFileNames[index]));
  if (ok) *ok = loaded;
  return entry.get();
}

void LauncherPixmaps::releaseAll() {
  for (auto& entry : images_) entry.reset();
}

LauncherPixmaps* launcherPixmaps() { return imageCache; }
