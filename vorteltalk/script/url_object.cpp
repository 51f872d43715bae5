/*
 * Implements the script class "URL": an object keeps a URL text and parses it again with QUrl on
 * each read of a part property. All URLObject instances share one LivePropertyManager built from
 * kUrlTable; it is reference-counted under a mutex, acquired in the constructor and released in
 * the destructor, so the first object builds it and the last one deletes it. URLObjectFactory is
 * the class object; it derives from URLObject, so it counts as well, but it swaps in an empty
 * table and creates new instances in clone. registerURLClass adds the class object to the library,
 * and unregisterURLClass first invalidates the class in every engine and then removes it.
 */
#include "vorteltalk/script/url_object.h"

#include <QString>
#include <QUrl>

#include <mutex>
#include <new>

#include "platform/never_destroyed.h"
#include "scripting/engine.h"
#include "scripting/riruru_base.h"

namespace QvObjects {
namespace {

// Room for each part, the terminator included: a longer part reads as unset.
constexpr size_t kSchemeRoom = 32;
constexpr size_t kHostRoom = 256;
constexpr size_t kQueryRoom = 2084;
constexpr size_t kUserRoom = 128;

// Only "url" can be written; each entry's id is what get and put switch on, and the table ends
// with an all-null entry.
const RiRuru::PropertyEntry kUrlTable[] = {{"url", URLObject::kUrl, RiRuru::kPropReadWrite, nullptr},
                                           {"valid", URLObject::kValid, RiRuru::kPropReadOnly, nullptr},
                                           {"scheme", URLObject::kScheme, RiRuru::kPropReadOnly, nullptr},
                                           {"host", URLObject::kHost, RiRuru::kPropReadOnly, nullptr},
                                           {"location", URLObject::kLocation, RiRuru::kPropReadOnly, nullptr},
                                           {"parameter", URLObject::kParameter, RiRuru::kPropReadOnly, nullptr},
                                           {"query", URLObject::kQuery, RiRuru::kPropReadOnly, nullptr},
                                           {"user", URLObject::kUser, RiRuru::kPropReadOnly, nullptr},
                                           {"port", URLObject::kPort, RiRuru::kPropReadOnly, nullptr},
                                           {"path", URLObject::kPath, RiRuru::kPropReadOnly, nullptr},
                                           {"fragment", URLObject::kFragment, RiRuru::kPropReadOnly, nullptr},
                                           {nullptr, 0, 0, nullptr}};

// Gives the class object no script members of its own.
const RiRuru::PropertyEntry kEmptyTable[] = {{nullptr, 0, 0, nullptr}};

// The member table all URL objects share: made by the first, deleted by the
// last.
struct SharedTable {
  std::mutex mutex;
  int count = 0;
  RiRuru::LivePropertyManager* manager = nullptr;
};

SharedTable& shared() {
  static platform::NeverDestroyed<SharedTable> table;
  return *table;
}

RiRuru::LivePropertyManager* acquireTable() {
  SharedTable& s = shared();
  std::lock_guard guard(s.mutex);
  // Post-increment: the call that finds count 0 builds the manager and leaves count at 1; later
  // calls only count up.
  if (s.count++ == 0) s.manager = new RiRuru::LivePropertyManager(kUrlTable);
  return s.manager;
}

void releaseTable() {
  SharedTable& s = shared();
  RiRuru::LivePropertyManager* gone = nullptr;
  {
    std::lock_guard guard(s.mutex);
    // The manager is deleted after the lock is let go, so the delete does not run under the mutex;
    // gone stays null unless this was the last reference.
    if (--s.count == 0) {
      gone = s.manager;
      s.manager = nullptr;
    }
  }
  delete gone;
}

QString toQ(const RiRuru::String& text) {
  // The length is passed, so the text needs no terminator.
  return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.length()));
}

RiRuru::String fromQ(const QString& text) {
  return RiRuru::String(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

// A URL text taken apart. Scheme, host, user and port come from Qt's
// parser; the path as well, without query and fragment. Query and fragment
// are the text as written: after the first "?" up to the first "#", and
// after the first "#".
struct Parts {
  bool valid = false;
  QString scheme, host, user, port, path, query, fragment;
};

Parts parse(const RiRuru::String& text) {
  Parts parts;
  if (text.isEmpty()) return parts;
  const QString raw = toQ(text);
  const QUrl url(raw, QUrl::TolerantMode);
  // A text without a scheme counts as not valid; for example, "example.com/a" parses as a relative
  // URL with an empty scheme.
  if (!url.isValid() || url.scheme().isEmpty()) return parts;
  parts.valid = true;
  parts.scheme = url.scheme();
  parts.host = url.host();
  parts.user = url.userName(QUrl::FullyEncoded);
  // QUrl::port gives -1 when no port is written, which leaves port empty.
  if (url.port() >= 0) parts.port = QString::number(url.port());
  parts.path = url.path(QUrl::FullyEncoded);
  const qsizetype hash = raw.indexOf(QLatin1Char('#'));
  const qsizetype mark = raw.indexOf(QLatin1Char('?'));
  if (hash >= 0) parts.fragment = raw.mid(hash + 1);
  if (mark >= 0 && (hash < 0 || mark < hash)) parts.query = raw.mid(mark + 1, hash < 0 ? -1 : hash - mark - 1);
  return parts;
}

// A part that is present and fits its room; otherwise the result stays
// unset.
URLObject* makeURLObject() {
  // An allocation failure becomes a null result, which both clone methods turn into an
  // out-of-memory error.
  try {
    return new URLObject;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void putPart(const QString& part, size_t room, RiRuru::Variant& result) {
  // Sizes count UTF-16 units plus one for the terminator; a 31-unit scheme fits kSchemeRoom of 32,
  // and a 32-unit scheme is left unset.
  if (part.isEmpty() || static_cast<size_t>(part.size()) + 1 > room) return;
  result = fromQ(part);
}

}  // namespace

// Every URL object, the class object included, takes one reference on the shared table here.
URLObject::URLObject() : RiRuru::LiveObject(u"URL") { setPropertyManager(acquireTable()); }

URLObject::~URLObject() { releaseTable(); }

int URLObject::liveCount() {
  SharedTable& s = shared();
  std::lock_guard guard(s.mutex);
  // Read under the same mutex that acquireTable and releaseTable use.
  return s.count;
}

int URLObject::setUrl(const RiRuru::Variant& value) {
  url_ = value.toString();
  return RiRuru::kErrNone;
}

int URLObject::clone(bool copy, RiRuru::LiveObject** result) {
  if (!result) return RiRuru::kErrBadArgument;
  *result = nullptr;
  // Whatever copy says, the new object starts from an empty URL; copy only brings the text over.
  URLObject* made = makeURLObject();
  if (!made) return setError(RiRuru::kErrOutOfMemory, 0);
  if (copy && !url_.isEmpty()) made->url_ = url_;
  *result = made;
  return RiRuru::kErrNone;
}

int URLObject::initialize(const RiRuru::Array& args) {
  if (args.isEmpty()) return RiRuru::kErrNone;
  // Goes through put, so the first argument is taken as text by setUrl.
  return put(kUrl, args[0]);
}

int URLObject::get(int32_t id, RiRuru::Variant& result) {
  // Erased first, so a part that is missing or too long reads as undefined.
  result.erase();
  if (id == kUrl) {
    result = url_;
    return RiRuru::kErrNone;
  }
  // These two members are never parsed and always read as an empty string.
  if (id == kLocation || id == kParameter) {
    result = RiRuru::String();
    return RiRuru::kErrNone;
  }
  // Ids outside the parsed set go to the base class before any parsing is done.
  if (id != kValid && id != kScheme && id != kHost && id != kQuery && id != kUser && id != kPort && id != kPath &&
      id != kFragment) {
    return LiveObject::get(id, result);
  }
  // Nothing is cached: every read of a part parses url_ again.
  const Parts parts = parse(url_);
  switch (id) {
    case kValid: result = parts.valid; break;
    case kScheme: putPart(parts.scheme, kSchemeRoom, result); break;
    case kHost: putPart(parts.host, kHostRoom, result); break;
    case kQuery: putPart(parts.query, kQueryRoom, result); break;
    case kUser: putPart(parts.user, kUserRoom, result); break;
    // A port has at most five digits, and all of them read back.
    case kPort:  // up to five digits, all of which read back
      // Port, path and fragment have no room limit, unlike the parts handed to putPart.
      if (!parts.port.isEmpty()) result = fromQ(parts.port);
      break;
    case kPath:
      if (!parts.path.isEmpty()) result = fromQ(parts.path);
      break;
    case kFragment:
      if (!parts.fragment.isEmpty()) result = fromQ(parts.fragment);
      break;
    default: break;
  }
  return RiRuru::kErrNone;
}

int URLObject::put(int32_t id, const RiRuru::Variant& value) {
  if (id == kUrl) return setUrl(value);
  return LiveObject::put(id, value);
}

int URLObject::toString(RiRuru::String& text) {
  text = url_;
  return RiRuru::kErrNone;
}

// The URLObject constructor has already attached the shared table; this replaces it with the empty
// one, while the shared reference is still released when this object is destroyed.
URLObjectFactory::URLObjectFactory() : emptyManager_(kEmptyTable) {
  setObjectFlags(getObjectFlags() | 1);
  setPropertyManager(&emptyManager_);
}

// copy is ignored: each clone is a new URL object with an empty URL.
int URLObjectFactory::clone(bool, RiRuru::LiveObject** result) {
  if (!result) return RiRuru::kErrBadArgument;
  *result = makeURLObject();
  return *result ? RiRuru::kErrNone : setError(RiRuru::kErrOutOfMemory, 0);
}

int registerURLClass() {
  URLObjectFactory* classObject = nullptr;
  try {
    classObject = new URLObjectFactory;
  } catch (const std::bad_alloc&) {
    return RiRuru::kErrOutOfMemory;
  }
  // The reference from new is released whether or not addFactory succeeded; the code returned is
  // addFactory's.
  const int code = RiRuru::LiveObject::addFactory(classObject, QvScript::kEngineTypeDefault);
  classObject->release();
  return code;
}

int unregisterURLClass() {
  // Engines are told first, then the class object leaves the library.
  QvScript::Engine::invalidateClassAll(u"URL");
  return RiRuru::LiveObject::removeFactory(u"URL");
}

}  // namespace QvObjects
