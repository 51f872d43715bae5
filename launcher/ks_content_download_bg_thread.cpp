/*
 * Runs one download pass of welcome-screen pods on a worker thread through the content library's
 * manager. runPass opens the manager and reads the folder's manifest, then downloadCategory walks
 * the category's items: a live item whose version differs is downloaded into a private temporary
 * folder that is copied over the pods folder, and any other item has its files removed and leaves
 * the manifest. A pass that ends unstopped writes the manifest itself; otherwise the destructor,
 * after interrupting and waiting for the thread, writes what was gathered.
 */
#include "launcher/ks_content_download_bg_thread.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

#include "launcher/content_files.h"
#include "launcher/content_library.h"
#include "launcher/kvd/kvd_interfaces.h"
#include "launcher/launcher_utils.h"
#include "launcher/snack_config.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace {

constexpr char kManifestName[] = "manifest.txt";

// The explicit size keeps an embedded NUL byte from cutting the text.
QString fromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The item's text from one of its slots.
template <class Slot>
std::string itemText(KVDContentItem* item, Slot slot) {
  KVDPtr value;
  // Any result other than kResultOk gives an empty text, which the isSafe checks then refuse.
  if ((item->*slot)(value.out()) != KVD::kResultOk) return {};
  return readStringValue(value);
}

// Debug output for an item whose texts cannot be used as file names; long
// ones are cut, so a hostile one cannot flood the output.
void skipItem(const char* what, const std::string& text) {
  // Only the first 64 bytes are shown, with markup characters escaped.
  qDebug().noquote() << "content download: item skipped, unusable" << what
                     << fromBytes(text.substr(0, 64)).toHtmlEscaped();
}

}  // namespace

KsContentDownloadBgThread::KsContentDownloadBgThread(QObject* parent) : QThread(parent) {}

KsContentDownloadBgThread::~KsContentDownloadBgThread() {
  // The interruption stops downloadCategory's loop at its next item; wait makes sure run has
  // returned before the manifests are touched.
  requestInterruption();
  wait();
  // This acquire load pairs with the release store in run, so the worker's writes to the manifests
  // and done flags are visible here.
  passEnded_.load(std::memory_order_acquire);
  // A pass that did not finish, whether stopped or never begun, still has its gathered entries
  // saved; writeManifest does nothing for an empty map.
  if (!podsPassDone_) {
    writeManifest(podsFolder() + QLatin1String(kManifestName), podsManifest_);
    podsManifest_.clear();
  }
  if (!appMoviesPassDone_) {
    writeManifest(applicationSwfFolder() + QLatin1String(kManifestName), appMoviesManifest_);
    appMoviesManifest_.clear();
  }
  // The manager is released last, once the thread can no longer use it.
  manager_.clear();
}

bool KsContentDownloadBgThread::openContentManager() {
  const platform::library::Handle library = loadContentLibrary();
  // Without the library the pass ends before any manifest is read or written.
  if (library == nullptr) return false;
  const auto getManager = reinterpret_cast<GetKVDContentMgrInterfaceFunction>(
      platform::library::symbol(library, "GetKVDContentMgrInterface"));
  // A missing symbol, a failed call or a null manager all unload the library again; on success the
  // handle is kept loaded.
  if (getManager == nullptr || getManager(manager_.out()) != KVD::kResultOk || !manager_) {
    manager_.clear();
    platform::library::unload(library);
    return false;
  }
  auto* manager = manager_.as<KVDContentManager>();
  manager->SetProduct(makeStringValue("tql").as<KVD::StringValue>());
  // The locale goes lowercase, so "en_US" becomes "en_us".
  manager->SetLocale(makeStringValue(uiLocale().toLower().toStdString()).as<KVD::StringValue>());
  return true;
}

void KsContentDownloadBgThread::run() {
  runPass();
  // Stored only after runPass returns, so the destructor sees the finished state.
  passEnded_.store(true, std::memory_order_release);
}

void KsContentDownloadBgThread::runPass() {
  if (!openContentManager()) return;
  const QString folder = podsFolder();
  const QString manifestPath = folder + QLatin1String(kManifestName);
  createDirectoryChain(folder);
  // A missing or unreadable manifest leaves the map empty, so every live item counts as new.
  readManifest(manifestPath, podsManifest_);
  // The category follows podPlayerInUse as podsFolder does, so items land in the folder of the
  // same layout.
  downloadCategory(podPlayerInUse ? kCategoryPods : kCategoryNonKvdPods, podsManifest_, folder, manifestPath);
}

void KsContentDownloadBgThread::downloadCategory(uint32_t category, PodManifest& manifest, const QString& folder,
                                                 const QString& manifestPath) {
  auto* manager = manager_.as<KVDContentManager>();
  KVDPtr enumerator;
  manager->GetItems(category, makeStringValue("").as<KVD::StringValue>(), enumerator.out());
  std::vector<KVDPtr> items;
  collectEnumerator(std::move(enumerator), items);

  // A folder of our own for this pass: a fixed name in a shared temporary
  // folder could be planted by someone else.
  const std::string temporary = platform::folders::makePrivateFolder(platform::paths::tempFolder(), "WelcomeScreen-");
  const KVDPtr temporaryValue = makeStringValue(temporary);

  bool stopped = false;
  for (const KVDPtr& object : items) {
    // Checked once per item, so a stop waits for the current download and copy to end.
    if (isInterruptionRequested()) {
      stopped = true;
      break;
    }
    const KVDPtr content = queryContentItem(object);
    if (!content) continue;
    auto* item = content.as<KVDContentItem>();
    KVDPtr idValue;
    if (item->GetId(idValue.out()) != KVD::kResultOk) continue;
    const std::string id = readStringValue(idValue);
    // The id is checked as a token because it becomes a manifest key and is written to the file.
    if (!isSafeItemToken(id)) {
      skipItem("id", id);
      continue;
    }

    if (item->IsLive() != 0) {
      const std::string version = itemText(item, &KVDContentItem::GetVersion);
      if (!isSafeItemToken(version)) {
        skipItem("version", version);
        continue;
      }
      const auto held = manifest.find(id);
      // The versions compare as exact bytes, so "1.0" and "1.00" count as different and trigger a
      // download.
      if (held != manifest.end() && held->second == version) continue;
      // The library names the files it places after the item.
      const std::string name = itemText(item, &KVDContentItem::GetName);
      if (!isSafeItemName(name)) {
        skipItem("name", name);
        continue;
      }
      item->Operation(kOperationDownload);
      // Without a temporary folder, items are still marked for download but nothing is fetched or
      // copied.
      if (temporary.empty()) continue;
      if (manager->Download(category, idValue.as<KVD::StringValue>(), temporaryValue.as<KVD::StringValue>()) ==
          KVD::kResultOk) {
        copyFolderTree(QString::fromStdString(temporary), folder);
        // The manifest takes the new version only after a kResultOk download.
        manifest[id] = version;
      }
      continue;
    }

    // A non-live item leaves the manifest before its name is checked, so it leaves even when its
    // files cannot be removed.
    manifest.erase(id);
    const std::string name = itemText(item, &KVDContentItem::GetName);
    if (!isSafeItemName(name)) {
      skipItem("name", name);
      continue;
    }
    for (const char* suffix : {".swf", ".metadata.xml"}) {
      const QString file = folder + fromBytes(name) + QLatin1String(suffix);
      // isLink also catches a dangling link, which QFile::exists reports as absent, so that link
      // is removed too.
      if (QFile::exists(file) || platform::folders::isLink(file.toStdString())) QFile::remove(file);
    }
  }

  // The temporary folder is removed whether or not the pass was stopped.
  if (!temporary.empty()) removeFolderTree(QString::fromStdString(temporary));
  // A stopped pass leaves the writing to the destructor.
  if (stopped) return;
  writeManifest(manifestPath, manifest);
  // Only a pass that ran to its end marks itself done, which spares the destructor a second write.
  markPassDone(category);
}

void KsContentDownloadBgThread::markPassDone(uint32_t category) {
  // Two categories map to each flag; any other category marks nothing.
  if (category == kCategoryAppMovies || category == kCategoryMoreAppMovies) appMoviesPassDone_ = true;
  if (category == kCategoryPods || category == kCategoryNonKvdPods) podsPassDone_ = true;
}

void KsContentDownloadBgThread::readManifest(const QString& path, PodManifest& manifest) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return;
  const QByteArray text = file.readAll();
  parseManifest(std::string_view(text.constData(), size_t(text.size())), manifest);
}

void KsContentDownloadBgThread::writeManifest(const QString& path, const PodManifest& manifest) {
  // An empty map writes nothing, so an existing file is never replaced by an empty one.
  if (manifest.empty()) return;
  const std::string text = formatManifest(manifest);
  // QSaveFile replaces the manifest only at commit, so a failed write leaves the old file in
  // place.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return;
  file.write(text.data(), qint64(text.size()));
  file.commit();
}

void startContentDownload(QObject* parent) {
  // The worker belongs to parent, whose deletion runs the destructor that interrupts and waits for
  // the pass.
  auto* worker = new KsContentDownloadBgThread(parent);
  worker->start(QThread::InheritPriority);
}
