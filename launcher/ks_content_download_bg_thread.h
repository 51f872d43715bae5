// The background pass that brings the welcome screen's pods up to date: it
// asks the content library for the items of the pod category, downloads
// each new or changed one into a private temporary folder, copies it into
// the pods folder, deletes the files of withdrawn items and keeps the
// manifest of the versions held. One pass per start of the launcher.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "launcher/kvd/kvd_values.h"
#include "launcher/kvd/pod_manifest.h"
#include "platform/library.h"

class KsContentDownloadBgThread : public QThread {
  Q_OBJECT

 public:
  explicit KsContentDownloadBgThread(QObject* parent);
  // Asks a running pass to stop at the next item, waits for it, then writes
  // what an unfinished pass recorded.
  ~KsContentDownloadBgThread() override;

  bool openContentManager();
  static void readManifest(const QString& path, PodManifest& manifest);
  // An empty manifest writes nothing, so the file keeps what it held.
  static void writeManifest(const QString& path, const PodManifest& manifest);
  void downloadCategory(uint32_t category, PodManifest& manifest, const QString& folder,
                        const QString& manifestPath);

  // For tests, once the pass has ended.
  const PodManifest& podsManifest() const { return podsManifest_; }
  bool podsPassDone() const { return podsPassDone_; }

 protected:
  void run() override;

 private:
  void runPass();
  void markPassDone(uint32_t category);

  PodManifest podsManifest_;
  // Belongs to the application-movies folder; no pass fills it here.
  PodManifest appMoviesManifest_;
  bool appMoviesPassDone_ = false;
  bool podsPassDone_ = false;
  KVDPtr manager_;
  // Set when the pass has ended: what it left is handed to the destructor
  // through this flag. wait() orders it too, but through the toolkit's own
  // locks, which a thread checker cannot see.
  std::atomic<bool> passEnded_{false};
};

// Creates the worker with that parent, which deletes it at the end of the
// run, and starts it.
void startContentDownload(QObject* parent);
