// The background pass that brings the welcome screen's pods up to date: it
// asks the content library for the items of the pod category, downloads
// each new or changed one into a private temporary folder, copies it into
// the pods folder, deletes the files of withdrawn items and keeps the
// manifest of the versions held. One pass per start of the launcher.
//
// The pods folder lies below the content root, which other users may write
// to: it is reached from the root without following links (a link on the
// way ends the pass with a message), and its manifest is read and written
// without following one.
#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "launcher/content/content_files.h"
#include "launcher/content/kvd/kvd_values.h"
#include "launcher/content/kvd/pod_manifest.h"
#include "platform/library.h"

class KsContentDownloadBgThread : public QThread {
  Q_OBJECT

 public:
  explicit KsContentDownloadBgThread(QObject* parent);
  // Asks a running pass to stop at the next item, waits for it, then writes
  // what an unfinished pass recorded.
  ~KsContentDownloadBgThread() override;

  bool openContentManager();
  // A manifest that is missing or is no regular file (a link, a named
  // pipe, ...) reads as empty; anything but missing is named on the debug
  // output.
  static void readManifest(const FolderBelowRoot& folder, PodManifest& manifest);
  // Written beside the old one and renamed over it. An empty manifest
  // writes nothing, so the file keeps what it held.
  static void writeManifest(const FolderBelowRoot& folder, const PodManifest& manifest);
  void downloadCategory(uint32_t category, PodManifest& manifest, const FolderBelowRoot& folder);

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
