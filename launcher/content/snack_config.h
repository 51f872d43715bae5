// Snacks, pods and the content folders: the snack the welcome screen shows,
// the pod positions the movie remembers, and the folders below the content
// root where snacks, pods and application movies live.
#pragma once

#include <QString>
#include <atomic>

// True when the full container movie with its pod player is used. The
// welcome widget sets it before the download worker starts; the folders
// below and the worker read it.
extern std::atomic<bool> podPlayerInUse;

// <common application data>/Zerin/Tessarine Quillory/7.0/
QString contentRoot();

class SnackConfig {
 public:
  explicit SnackConfig(const QString& root);

  // The chosen snack's ws_config.xml, or an empty text when there is no
  // snack folder. Unpacks new content kits (and registers the content
  // folders) on the way, and keeps the freshness count.
  QString selectSnackConfig();

  QString contentRoot;
  // contentRoot + "Locale/en_us/Welcome Screen/", whatever the locale.
  QString snackRoot;
};

// The six pod indices, signed in (A, B, C) then not signed in (A, B, C).
void readPodIndices(int* authPodAIdx, int* authPodBIdx, int* authPodCIdx, int* unauthPodAIdx, int* unauthPodBIdx,
                    int* unauthPodCIdx);
void writePodIndices(int authPodAIdx, int authPodBIdx, int authPodCIdx, int unauthPodAIdx, int unauthPodBIdx,
                     int unauthPodCIdx);

// Both end with "/".
QString podsFolder();
QString applicationSwfFolder();
// The same below the content root ("Locale/en_us/Welcome Screen Pods/"),
// for reaching them from the root without following links.
QString podsFolderBelowRoot();
QString applicationSwfFolderBelowRoot();

// The text with &, <, >, " and ' written as XML entities.
QString escapeXml(const QString& text);

// "<file>NAME</file>" for each "*.xml" in the folder, by name; the names are
// escaped for XML.
QString xmlFileList(const QString& folder);
