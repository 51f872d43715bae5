#include "launcher/content/content_library.h"

#include <QDebug>
#include <mutex>

#include "launcher/content/kvd/kvd_interfaces.h"
#include "platform/paths.h"

namespace {

// The library object, held; null when the library is missing, lacks the
// export or refuses. The library stays loaded for the rest of the run.
KVDPtr openLibraryInterface() {
  const platform::library::Handle library = loadContentLibrary();
  if (library == nullptr) return {};
  const auto getInterface =
      reinterpret_cast<GetKVDLibraryInterfaceFunction>(platform::library::symbol(library, "GetKVDLibraryInterface"));
  if (getInterface == nullptr) return {};
  KVDPtr object;
  if (getInterface(object.out(), 1) != KVD::kResultOk) return {};
  return object;
}

}  // namespace

platform::library::Handle loadContentLibrary() {
  // The content code loads the library before it makes any value: from then
  // on the values' reference trace goes to the debug output when
  // ZERIN_KVD_TRACE is "1".
  static std::once_flag traceChosen;
  std::call_once(traceChosen, [] {
    if (platform::paths::setting("ZERIN_KVD_TRACE", "0") != "1") return;
    KVD::setTraceSink([](const std::string& line) { qDebug().noquote() << QString::fromStdString(line).trimmed(); });
  });
  return platform::library::load(kKvdLibraryName);
}

QString contentClientId() {
  const KVDPtr library = openLibraryInterface();
  if (!library) return {};
  KVDPtr value;
  if (library.as<KVDLibrary>()->GetClientId(value.out()) != KVD::kResultOk) return {};
  std::string id;
  if (!readValueAs(value, id)) return {};
  return QString::fromLocal8Bit(id);
}

bool contentServicesEnabled() {
  const KVDPtr library = openLibraryInterface();
  if (!library) return true;
  int32_t flag = 0;
  if (library.as<KVDLibrary>()->GetServicesFlag(&flag) != KVD::kResultOk) return true;
  return flag != 0;
}
