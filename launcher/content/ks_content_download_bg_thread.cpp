#include "launcher/content/ks_content_download_bg_thread.h"

#include <QDebug>

#include "launcher/app/launcher_utils.h"
#include "launcher/content/content_files.h"
#include "launcher/content/content_library.h"
#include "launcher/content/kvd/kvd_interfaces.h"
#include "launcher/content/snack_config.h"
#include "platform/folders.h"
#include "platform/paths.h"

namespace {

constexpr char kManifestName[] = "manifest.txt";

QString fromBytes(const std::string& text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The item's text from one of its slots.
template <class Slot>
std::string itemText(KVDContentItem* item, Slot slot) {
  KVDPtr value;
  if ((item->*slot)(value.out()) != KVD::kResultOk) return {};
  return readStringValue(value);
}

// Debug output for an item whose texts cannot be used as file names; long
// ones are cut, so a hostile one cannot flood the output.
void skipItem(const char* what, const std::string& text) {
  qDebug().noquote() << "content download: item skipped, unusable" << what
                     << fromBytes(text.substr(0, 64)).toHtmlEscaped();
}

// One item of a pass, with its id as the library's value and as text.
struct PassItem {
  KVDContentItem* item;
  const KVDPtr& idValue;
  const std::string& id;
};

// The pass's own temporary folder, as a path (empty when it could not be
// made) and as the library's text value.
struct DownloadFolder {
  const std::string& path;
  KVDPtr value;
};

// A live item: downloaded into the temporary folder and copied into the
// pods folder when the manifest holds no version of it or another one.
void updateLiveItem(KVDContentManager* manager, uint32_t category, const PassItem& entry,
                    const DownloadFolder& download, PodManifest& manifest, const FolderBelowRoot& folder) {
  const std::string version = itemText(entry.item, &KVDContentItem::GetVersion);
  if (!isSafeItemToken(version)) {
    skipItem("version", version);
    return;
  }
  const auto held = manifest.find(entry.id);
  if (held != manifest.end() && held->second == version) return;
  // The library names the files it places after the item.
  const std::string name = itemText(entry.item, &KVDContentItem::GetName);
  if (!isSafeItemName(name)) {
    skipItem("name", name);
    return;
  }
  entry.item->Operation(kOperationDownload);
  if (download.path.empty()) return;
  if (manager->Download(category, entry.idValue.as<KVD::StringValue>(), download.value.as<KVD::StringValue>()) ==
      KVD::kResultOk) {
    folder.copyTreeFrom(QString::fromStdString(download.path));
    manifest[entry.id] = version;
  }
}

// A withdrawn item: the manifest forgets it and its files are deleted.
void removeWithdrawnItem(const PassItem& entry, PodManifest& manifest, const FolderBelowRoot& folder) {
  manifest.erase(entry.id);
  const std::string name = itemText(entry.item, &KVDContentItem::GetName);
  if (!isSafeItemName(name)) {
    skipItem("name", name);
    return;
  }
  for (const char* suffix : {".swf", ".metadata.xml"}) folder.removeFile(fromBytes(name) + QLatin1String(suffix));
}

}  // namespace

KsContentDownloadBgThread::KsContentDownloadBgThread(QObject* parent) : QThread(parent) {}

KsContentDownloadBgThread::~KsContentDownloadBgThread() {
  requestInterruption();
  wait();
  passEnded_.load(std::memory_order_acquire);
  if (!podsPassDone_) {
    if (!podsManifest_.empty()) writeManifest(FolderBelowRoot(contentRoot(), podsFolderBelowRoot()), podsManifest_);
    podsManifest_.clear();
  }
  if (!appMoviesPassDone_) {
    if (!appMoviesManifest_.empty()) {
      writeManifest(FolderBelowRoot(contentRoot(), applicationSwfFolderBelowRoot()), appMoviesManifest_);
    }
    appMoviesManifest_.clear();
  }
  manager_.clear();
}

bool KsContentDownloadBgThread::openContentManager() {
  const platform::library::Handle library = loadContentLibrary();
  if (library == nullptr) return false;
  const auto getManager = reinterpret_cast<GetKVDContentMgrInterfaceFunction>(
      platform::library::symbol(library, "GetKVDContentMgrInterface"));
  if (getManager == nullptr || getManager(manager_.out()) != KVD::kResultOk || !manager_) {
    manager_.clear();
    platform::library::unload(library);
    return false;
  }
  auto* manager = manager_.as<KVDContentManager>();
  manager->SetProduct(makeStringValue("tql").as<KVD::StringValue>());
  manager->SetLocale(makeStringValue(uiLocale().toLower().toStdString()).as<KVD::StringValue>());
  return true;
}

void KsContentDownloadBgThread::run() {
  runPass();
  passEnded_.store(true, std::memory_order_release);
}

void KsContentDownloadBgThread::runPass() {
  if (!openContentManager()) return;
  const FolderBelowRoot folder(contentRoot(), podsFolderBelowRoot());
  if (!folder.isOpen()) {
    qWarning().noquote() << "content download: no pods updated: the pods folder" << folder.path()
                         << "cannot be made or reached without following a link";
    return;
  }
  readManifest(folder, podsManifest_);
  downloadCategory(podPlayerInUse ? kCategoryPods : kCategoryNonKvdPods, podsManifest_, folder);
}

void KsContentDownloadBgThread::downloadCategory(uint32_t category, PodManifest& manifest,
                                                 const FolderBelowRoot& folder) {
  auto* manager = manager_.as<KVDContentManager>();
  KVDPtr enumerator;
  manager->GetItems(category, makeStringValue("").as<KVD::StringValue>(), enumerator.out());
  std::vector<KVDPtr> items;
  collectEnumerator(std::move(enumerator), items);

  // A folder of our own for this pass: a fixed name in a shared temporary
  // folder could be planted by someone else. Making it removes what passes
  // that were killed left behind.
  const platform::folders::WorkFolder work(platform::paths::tempFolder(), "WelcomeScreen-");
  const DownloadFolder download{work.path(), makeStringValue(work.path())};

  bool stopped = false;
  for (const KVDPtr& object : items) {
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
    if (!isSafeItemToken(id)) {
      skipItem("id", id);
      continue;
    }
    const PassItem entry{item, idValue, id};
    if (item->IsLive() != 0) {
      updateLiveItem(manager, category, entry, download, manifest, folder);
    } else {
      removeWithdrawnItem(entry, manifest, folder);
    }
  }

  // A stopped pass leaves the writing to the destructor.
  if (stopped) return;
  writeManifest(folder, manifest);
  markPassDone(category);
}

void KsContentDownloadBgThread::markPassDone(uint32_t category) {
  if (category == kCategoryAppMovies || category == kCategoryMoreAppMovies) appMoviesPassDone_ = true;
  if (category == kCategoryPods || category == kCategoryNonKvdPods) podsPassDone_ = true;
}

void KsContentDownloadBgThread::readManifest(const FolderBelowRoot& folder, PodManifest& manifest) {
  QByteArray text;
  QString why;
  if (!folder.readFile(QLatin1String(kManifestName), text, &why)) {
    if (!why.isEmpty()) qWarning().noquote() << "content download: manifest not read:" << why;
    return;
  }
  parseManifest(std::string_view(text.constData(), size_t(text.size())), manifest);
}

void KsContentDownloadBgThread::writeManifest(const FolderBelowRoot& folder, const PodManifest& manifest) {
  if (manifest.empty()) return;
  const std::string text = formatManifest(manifest);
  if (!folder.replaceFile(QLatin1String(kManifestName), QByteArray(text.data(), qsizetype(text.size())))) {
    qWarning().noquote() << "content download: cannot write" << folder.path() + QLatin1String(kManifestName);
  }
}

void startContentDownload(QObject* parent) {
  auto* worker = new KsContentDownloadBgThread(parent);
  worker->start(QThread::InheritPriority);
}
