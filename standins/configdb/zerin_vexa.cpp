// Stand-in for the product-configuration database library: domain data
// (subdomains with ordered keys and values, per domain kind), payloads with
// their data, and the two modification stamps, read from the text file named
// by ZERIN_VEXA_DATA.
//
//   vexa-stamp 5             the payload database's stamp (default 1)
//   pcd-stamp 7              the domain database's stamp (default 1)
//   fail vexa-stamp          reading that stamp fails (also: fail pcd-stamp)
//   fail pcd-session         opening the domain session fails (also: fail vexa-session)
//   subdomains-status 8      the subdomain listing answers this status
//   domain 1                 the subdomains below belong to domain kind 1 (the default)
//   subdomain NAME           a new subdomain of the current domain kind
//   key NAME = VALUE         a key of the current subdomain, in file order
//   bad-key NAME             a listed key whose value cannot be read
//   fail keys                listing the current subdomain's keys fails
//   payload NAME             a new payload
//   data NAME = VALUE        a value of the current payload
//   bad-data NAME            a value of the current payload that cannot be read
//
// Without a readable file no session opens (the library cannot serve).
// Lists and texts stay valid until the session makes the next call of the
// same kind, or closes.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "standins/configdb/datafile.h"
#include "vorteltalk/connectors/config_db_entry_points.h"

// Serves the domain-database (pcd) and payload-database (vexa) C calls from the parsed data of the
// file named by ZERIN_VEXA_DATA, each call taking a shared snapshot from dataFile(). Session
// opens, the subdomain listing and the two stamp reads reload the file; the other calls use the
// snapshot last read, so the calls after a listing see the data it began with. A Session, handed
// out as an opaque handle, holds each list it returns together with the snapshot its texts point
// into, plus the snapshot behind the last value text. The next call of the same kind replaces that
// holding, and closing frees it. Writes are always refused.
#define VEXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Status codes of the C calls; kNotOpen comes only from a session open, and the subdomain listing
// can also return any number given by subdomains-status.
constexpr int kOk = 0;
constexpr int kNotOpen = 1;
constexpr int kNotFound = 2;
constexpr int kFailed = 5;
constexpr int kReadOnly = 6;
constexpr int kBadArgument = 7;

// A key of a subdomain or a value of a payload; bad marks one that is listed by the key calls but
// whose value read answers kFailed.
struct Entry {
  std::string name;
  std::string value;
  bool bad = false;
};

// failKeys only fails pcdGetDomainDataKeys; pcdGetDomainData still finds this subdomain's keys.
struct Subdomain {
  std::string name;
  std::vector<Entry> keys;
  bool failKeys = false;
};

struct Payload {
  std::string name;
  std::vector<Entry> data;
};

// Payloads are not split by domain kind or collection; domains maps a kind to its subdomains in
// file order.
struct VexaData {
  bool usable = false;
  uint32_t vexaStamp = 1;
  uint32_t pcdStamp = 1;
  bool failVexaStamp = false;
  bool failPcdStamp = false;
  bool failPcdSession = false;
  bool failVexaSession = false;
  // A nonzero value is returned unchanged by the subdomain listing before any list is built.
  int subdomainsStatus = kOk;
  std::map<int, std::vector<Subdomain>> domains;
  std::vector<Payload> payloads;

  // kind starts at 1; subdomain and payload name the entry the next key or data line attaches to.
  // Each pointer is re-taken from back() right after its push_back, and std::map keeps other
  // kinds' vectors in place, so no growth leaves them dangling. The first line that does not fit
  // fails the whole parse.
  static bool parse(const std::vector<configdb::Line>& lines, VexaData& data) {
    int kind = 1;
    Subdomain* subdomain = nullptr;
    Payload* payload = nullptr;
    for (const configdb::Line& line : lines) {
      unsigned long long number = 0;
      std::string name;
      std::string value;
      const std::string& word = line.word;
      if (word == "vexa-stamp" || word == "pcd-stamp" || word == "subdomains-status" || word == "domain") {
        // One check for the four numeric words: unsigned decimal, at most UINT32_MAX.
        if (!configdb::readNumber(line.argument, number) || number > UINT32_MAX) return false;
        if (word == "vexa-stamp") data.vexaStamp = static_cast<uint32_t>(number);
        else if (word == "pcd-stamp") data.pcdStamp = static_cast<uint32_t>(number);
        else if (word == "subdomains-status") data.subdomainsStatus = static_cast<int>(number);
        else kind = static_cast<int>(number);
        // "domain 3" sets kind 3 and clears the current subdomain, so a key line must follow a new
        // subdomain line.
        if (word == "domain") subdomain = nullptr;
      } else if (word == "subdomain") {
        if (line.argument.empty()) return false;
        data.domains[kind].push_back(Subdomain{line.argument, {}, false});
        subdomain = &data.domains[kind].back();
        // A subdomain line ends the current payload, so a following data line fails the parse; the
        // payload line below does the reverse.
        payload = nullptr;
      } else if (word == "key" || word == "bad-key") {
        if (subdomain == nullptr) return false;
        // "key color = red" gives name color and value red; for bad-key the whole argument is the
        // name and the value stays empty.
        if (word == "key" && !configdb::splitPair(line.argument, name, value)) return false;
        if (word == "bad-key") name = line.argument;
        // splitPair already refuses an empty name, so this catches a bare bad-key or bad-data
        // line.
        if (name.empty()) return false;
        subdomain->keys.push_back(Entry{name, value, word == "bad-key"});
      } else if (word == "payload") {
        if (line.argument.empty()) return false;
        data.payloads.push_back(Payload{line.argument, {}});
        payload = &data.payloads.back();
        subdomain = nullptr;
      } else if (word == "data" || word == "bad-data") {
        if (payload == nullptr) return false;
        if (word == "data" && !configdb::splitPair(line.argument, name, value)) return false;
        if (word == "bad-data") name = line.argument;
        if (name.empty()) return false;
        payload->data.push_back(Entry{name, value, word == "bad-data"});
      } else if (word == "fail") {
        const std::string& what = line.argument;
        if (what == "vexa-stamp") data.failVexaStamp = true;
        else if (what == "pcd-stamp") data.failPcdStamp = true;
        else if (what == "pcd-session") data.failPcdSession = true;
        else if (what == "vexa-session") data.failVexaSession = true;
        else if (what == "keys" && subdomain != nullptr) subdomain->failKeys = true;
        else return false;
      } else {
        return false;
      }
    }
    return true;
  }
};

configdb::DataFile<VexaData>& dataFile() {
  // An object, not a leaked pointer: the library is unloaded and loaded
  // again many times in one process, and each unload must free it.
  static configdb::DataFile<VexaData> file("ZERIN_VEXA_DATA");
  return file;
}

// A list handed out, with the data its texts point into.
struct HeldList {
  // Keeps the snapshot alive while items point into its strings.
  std::shared_ptr<const VexaData> data;
  // The last element is always nullptr, so the caller walks the list to it.
  std::vector<const char*> items;
};

// text keeps alive the snapshot behind the last value handed out; the mutex serialises the calls
// made on one session.
struct Session {
  std::mutex mutex;
  std::shared_ptr<const VexaData> text;
  HeldList subdomains;
  HeldList keys;
  HeldList payloads;
};

// Null for an unknown kind, a null name or no match; with two subdomains of one name the first in
// file order wins.
const Subdomain* findSubdomain(const VexaData& data, int kind, const char* name) {
  const auto domain = data.domains.find(kind);
  if (domain == data.domains.end() || name == nullptr) return nullptr;
  for (const Subdomain& subdomain : domain->second) {
    if (subdomain.name == name) return &subdomain;
  }
  return nullptr;
}

// First payload of that name in file order; a null name matches none.
const Payload* findPayload(const VexaData& data, const char* name) {
  for (const Payload& payload : data.payloads) {
    if (name != nullptr && payload.name == name) return &payload;
  }
  return nullptr;
}

// Hands out a value of entries: status 0 with the text, or the failure.
int answerValue(Session& session, const std::shared_ptr<const VexaData>& data, const std::vector<Entry>& entries,
                const char* key, const char** value) {
  // A null key matches no entry and gives kNotFound; a bad entry gives kFailed and leaves value
  // and session.text untouched.
  for (const Entry& entry : entries) {
    if (key == nullptr || entry.name != key) continue;
    if (entry.bad) return kFailed;
    // Storing the snapshot in the session keeps entry.value valid after the caller's local pointer
    // goes, and drops the previous value's snapshot.
    session.text = data;
    *value = entry.value.c_str();
    return kOk;
  }
  return kNotFound;
}

// fails names the flag that blocks this kind of open, so both openers share the code. Each open
// reads the file afresh; a failure leaves *session null. The new Session holds no snapshot yet.
int openSession(void** session, bool VexaData::*fails) {
  if (session == nullptr) return kBadArgument;
  *session = nullptr;
  const std::shared_ptr<const VexaData> data = dataFile().reload();
  if (!data->usable || (*data).*fails) return kNotOpen;
  auto* opened = new (std::nothrow) Session;
  if (opened == nullptr) return kFailed;
  *session = opened;
  return kOk;
}

// Frees every snapshot the session holds, so all lists and texts it handed out become invalid.
int closeSession(void* session) {
  if (session == nullptr) return kBadArgument;
  delete static_cast<Session*>(session);
  return kOk;
}

}  // namespace

// Both openers create the same Session type, and both closers delete one.
VEXA_EXPORT int pcdOpenSession(void** session) { return openSession(session, &VexaData::failPcdSession); }
VEXA_EXPORT int pcdCloseSession(void* session) { return closeSession(session); }
VEXA_EXPORT int vexaOpenSession(void** session) { return openSession(session, &VexaData::failVexaSession); }
VEXA_EXPORT int vexaCloseSession(void* session) { return closeSession(session); }

VEXA_EXPORT int pcdGetDomainDataSubdomains(void* handle, int domainKind, const char* const** subdomains) {
  if (handle == nullptr || subdomains == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  // Reloads, so a listing begins a piece of work and the key and value calls after it use this
  // snapshot.
  std::shared_ptr<const VexaData> data = dataFile().reload();
  if (!data->usable) return kFailed;
  if (data->subdomainsStatus != kOk) return data->subdomainsStatus;
  std::lock_guard<std::mutex> guard(session.mutex);
  HeldList& list = session.subdomains;
  // Reached only on success; on an earlier failure the previous list stays valid.
  list.items.clear();
  const auto domain = data->domains.find(domainKind);
  if (domain != data->domains.end()) {
    // An unknown domain kind still answers kOk with a list holding only the terminator.
    for (const Subdomain& subdomain : domain->second) list.items.push_back(subdomain.name.c_str());
  }
  list.items.push_back(nullptr);
  // The snapshot moves in after the pointers are taken; the move keeps the same strings alive.
  list.data = std::move(data);
  *subdomains = list.items.data();
  return kOk;
}

#ifndef CONFIGDB_WITHOUT_DOMAIN_KEYS
// session.keys is shared with vexaGetPayloadDataKeys, so either call invalidates the key list the
// other last returned.
VEXA_EXPORT int pcdGetDomainDataKeys(void* handle, int domainKind, const char* subdomain, const char* const** keys) {
  if (handle == nullptr || keys == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  std::shared_ptr<const VexaData> data = dataFile().current();
  // findSubdomain also answers null for a null subdomain name, giving kNotFound.
  const Subdomain* found = findSubdomain(*data, domainKind, subdomain);
  if (found == nullptr) return kNotFound;
  if (found->failKeys) return kFailed;
  std::lock_guard<std::mutex> guard(session.mutex);
  HeldList& list = session.keys;
  list.items.clear();
  for (const Entry& key : found->keys) list.items.push_back(key.name.c_str());
  list.items.push_back(nullptr);
  list.data = std::move(data);
  *keys = list.items.data();
  return kOk;
}
#endif

// Looks up the subdomain in the snapshot last read, then the first key of that name within it.
VEXA_EXPORT int pcdGetDomainData(void* handle, int domainKind, const char* subdomain, const char* key,
                                 const char** value) {
  if (handle == nullptr || value == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  const std::shared_ptr<const VexaData> data = dataFile().current();
  const Subdomain* found = findSubdomain(*data, domainKind, subdomain);
  if (found == nullptr) return kNotFound;
  std::lock_guard<std::mutex> guard(session.mutex);
  return answerValue(session, data, found->keys, key, value);
}

// Writes are refused with kReadOnly before any argument is looked at.
VEXA_EXPORT int pcdSetDomainData(void*, int, const char*, const char*, const char*) { return kReadOnly; }
VEXA_EXPORT int pcdRemoveDomainData(void*, int, const char*, const char*) { return kReadOnly; }

// Both int arguments are ignored; every payload of the file is listed in file order.
VEXA_EXPORT int vexaGetCollectionPayloads(void* handle, int, int, const char* const** payloads) {
  if (handle == nullptr || payloads == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  std::shared_ptr<const VexaData> data = dataFile().current();
  std::lock_guard<std::mutex> guard(session.mutex);
  HeldList& list = session.payloads;
  list.items.clear();
  for (const Payload& payload : data->payloads) list.items.push_back(payload.name.c_str());
  list.items.push_back(nullptr);
  list.data = std::move(data);
  *payloads = list.items.data();
  return kOk;
}

// The int argument is ignored; the data names of the payload go into the shared key list.
VEXA_EXPORT int vexaGetPayloadDataKeys(void* handle, const char* payload, int, const char* const** keys) {
  if (handle == nullptr || keys == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  std::shared_ptr<const VexaData> data = dataFile().current();
  const Payload* found = findPayload(*data, payload);
  if (found == nullptr) return kNotFound;
  std::lock_guard<std::mutex> guard(session.mutex);
  HeldList& list = session.keys;
  list.items.clear();
  for (const Entry& entry : found->data) list.items.push_back(entry.name.c_str());
  list.items.push_back(nullptr);
  list.data = std::move(data);
  *keys = list.items.data();
  return kOk;
}

VEXA_EXPORT int vexaGetPayloadData(void* handle, const char* payload, int, const char* key, const char** value) {
  if (handle == nullptr || value == nullptr) return kBadArgument;
  auto& session = *static_cast<Session*>(handle);
  const std::shared_ptr<const VexaData> data = dataFile().current();
  const Payload* found = findPayload(*data, payload);
  if (found == nullptr) return kNotFound;
  std::lock_guard<std::mutex> guard(session.mutex);
  return answerValue(session, data, found->data, key, value);
}

// Only checks the handle; no data is read.
VEXA_EXPORT int vexaGetPayloads(void* handle, int, int) { return handle != nullptr ? kOk : kBadArgument; }

VEXA_EXPORT int vexaGetLastModTime(uint32_t* stamp) {
  if (stamp == nullptr) return kBadArgument;
  *stamp = 0;
  const std::shared_ptr<const VexaData> data = dataFile().reload();
  if (!data->usable || data->failVexaStamp) return kFailed;
  *stamp = data->vexaStamp;
  return kOk;
}

VEXA_EXPORT int pcdGetLastModTime(uint32_t* stamp) {
  if (stamp == nullptr) return kBadArgument;
  *stamp = 0;
  // Reread each call like the payload stamp, so a test can change either stamp between reads.
  const std::shared_ptr<const VexaData> data = dataFile().reload();
  if (!data->usable || data->failPcdStamp) return kFailed;
  *stamp = data->pcdStamp;
  return kOk;
}

// The stand-in answers the calls the connector makes, in the types it makes
// them with.
static_assert(std::is_same_v<decltype(&pcdOpenSession), PcdOpenSessionFn>);
static_assert(std::is_same_v<decltype(&pcdCloseSession), PcdCloseSessionFn>);
static_assert(std::is_same_v<decltype(&pcdGetDomainDataSubdomains), PcdGetDomainDataSubdomainsFn>);
#ifndef CONFIGDB_WITHOUT_DOMAIN_KEYS
static_assert(std::is_same_v<decltype(&pcdGetDomainDataKeys), PcdGetDomainDataKeysFn>);
#endif
static_assert(std::is_same_v<decltype(&pcdGetDomainData), PcdGetDomainDataFn>);
static_assert(std::is_same_v<decltype(&pcdSetDomainData), PcdSetDomainDataFn>);
static_assert(std::is_same_v<decltype(&pcdRemoveDomainData), PcdRemoveDomainDataFn>);
static_assert(std::is_same_v<decltype(&vexaOpenSession), VexaOpenSessionFn>);
static_assert(std::is_same_v<decltype(&vexaCloseSession), VexaCloseSessionFn>);
static_assert(std::is_same_v<decltype(&vexaGetCollectionPayloads), VexaGetCollectionPayloadsFn>);
static_assert(std::is_same_v<decltype(&vexaGetPayloadDataKeys), VexaGetPayloadDataKeysFn>);
static_assert(std::is_same_v<decltype(&vexaGetPayloadData), VexaGetPayloadDataFn>);
static_assert(std::is_same_v<decltype(&vexaGetPayloads), VexaGetPayloadsFn>);
static_assert(std::is_same_v<decltype(&vexaGetLastModTime), VexaGetLastModTimeFn>);
static_assert(std::is_same_v<decltype(&pcdGetLastModTime), PcdGetLastModTimeFn>);
