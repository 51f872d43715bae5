// The product-configuration database library for the fuzz target: it serves
// the database the target handed it, every list and text valid until the
// next call of the same kind.
#include <cstring>
#include <vector>

#include "fuzz/connectors/vexa_database.h"
#include "vorteltalk/connectors/config_db_entry_points.h"

#define VEXA_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Status codes the entry points return. kOk is 0, the default subdomainsStatus, so an untouched
// Database lists its subdomains.
constexpr int kOk = 0;
constexpr int kNotOpen = 1;
constexpr int kNotFound = 2;
constexpr int kFailed = 5;

// Null until fuzzVexaUse hands a database over. While it is null, opening a session and listing
// subdomains give kNotOpen, lookups give kNotFound and time stamps give kFailed.
const fuzzvexa::Database* database = nullptr;
int sessionToken = 0;

// List 0 holds subdomain names and list 1 holds key names. A keys call therefore leaves an earlier
// subdomain list valid, but each call of the same kind clears and refills its list.
std::vector<const char*>& heldList(int which) {
  static std::vector<const char*> lists[2];
  return lists[which];
}

// The first subdomain with the name wins, so a later one of the same name is never reached.
const fuzzvexa::Subdomain* findSubdomain(const char* name) {
  if (database == nullptr || name == nullptr) return nullptr;
  for (const fuzzvexa::Subdomain& subdomain : database->subdomains) {
    if (subdomain.name == name) return &subdomain;
  }
  return nullptr;
}

// The first entry whose name matches decides the result: kFailed if it is marked bad, otherwise
// its text. A null key gives kNotFound.
int answer(const std::vector<fuzzvexa::Entry>& entries, const char* key, const char** value) {
  for (const fuzzvexa::Entry& entry : entries) {
    if (key == nullptr || entry.name != key) continue;
    if (entry.bad) return kFailed;
    *value = entry.value.c_str();
    return kOk;
  }
  return kNotFound;
}

// Every open hands out the same handle, the address of sessionToken, and the close functions do
// nothing.
int openSession(void** session) {
  if (database == nullptr) return kNotOpen;
  *session = &sessionToken;
  return kOk;
}

int stamp(uint32_t* out) {
  if (database == nullptr || database->failStamps) return kFailed;
  *out = database->stamp;
  return kOk;
}

}  // namespace

VEXA_EXPORT void fuzzVexaUse(const fuzzvexa::Database* given) { database = given; }

VEXA_EXPORT int pcdOpenSession(void** session) { return openSession(session); }
VEXA_EXPORT int pcdCloseSession(void*) { return kOk; }
VEXA_EXPORT int vexaOpenSession(void** session) { return openSession(session); }
VEXA_EXPORT int vexaCloseSession(void*) { return kOk; }

VEXA_EXPORT int pcdGetDomainDataSubdomains(void*, int, const char* const** subdomains) {
  if (database == nullptr) return kNotOpen;
  // Any nonzero subdomainsStatus is returned as the call's own error.
  if (database->subdomainsStatus != kOk) return database->subdomainsStatus;
  std::vector<const char*>& list = heldList(0);
  list.clear();
  for (const fuzzvexa::Subdomain& subdomain : database->subdomains) list.push_back(subdomain.name.c_str());
  // A null pointer ends the list, so a database without subdomains yields just the terminator.
  list.push_back(nullptr);
  *subdomains = list.data();
  return kOk;
}

VEXA_EXPORT int pcdGetDomainDataKeys(void*, int, const char* name, const char* const** keys) {
  const fuzzvexa::Subdomain* subdomain = findSubdomain(name);
  if (subdomain == nullptr) return kNotFound;
  // failKeys affects only key listing; pcdGetDomainData still answers for this subdomain.
  if (subdomain->failKeys) return kFailed;
  std::vector<const char*>& list = heldList(1);
  list.clear();
  for (const fuzzvexa::Entry& entry : subdomain->keys) list.push_back(entry.name.c_str());
  list.push_back(nullptr);
  *keys = list.data();
  return kOk;
}

VEXA_EXPORT int pcdGetDomainData(void*, int, const char* name, const char* key, const char** value) {
  const fuzzvexa::Subdomain* subdomain = findSubdomain(name);
  return subdomain == nullptr ? kNotFound : answer(subdomain->keys, key, value);
}

// A payload is looked up as a subdomain of the same name, answered from its payloadData.
VEXA_EXPORT int vexaGetPayloadData(void*, const char* payload, int, const char* key, const char** value) {
  const fuzzvexa::Subdomain* subdomain = findSubdomain(payload);
  return subdomain == nullptr ? kNotFound : answer(subdomain->payloadData, key, value);
}

VEXA_EXPORT int vexaGetLastModTime(uint32_t* out) { return stamp(out); }
// Both stamp functions share stamp, so failStamps fails them together.
VEXA_EXPORT int pcdGetLastModTime(uint32_t* out) { return stamp(out); }
