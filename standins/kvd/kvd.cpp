// The stand-in content library: the two exports and the objects behind them,
// serving the catalogue of catalogue.h. Every call that begins a piece of
// work (the two exports) reads the catalogue afresh.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "launcher/content/kvd/kvd_interfaces.h"
#include "standins/kvd/catalogue.h"

// C linkage and default visibility keep the two entry points findable by their plain names in the
// shared library.
#define KVD_EXPORT extern "C" __attribute__((visibility("default")))

namespace kvdstandin {

namespace {

using CataloguePtr = std::shared_ptr<const Catalogue>;

// The reverse of categoryCode, high byte first: 0x61626364 prints as "abcd".
std::string categoryText(uint32_t code) { return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)}; }

// Refused when there is nowhere to put the result; otherwise *out receives whatever
// makeStringValue produced and success is reported.
uint32_t giveString(const std::string& text, KVD::Base** out) {
  if (out == nullptr) return KVD::kResultRefused;
  KVD::StringValue* value = nullptr;
  makeStringValue(text, &value);
  *out = value;
  return KVD::kResultOk;
}

// A null value reads as the empty string, so logging and lookups need no separate null case.
std::string textOf(KVD::StringValue* value) {
  return value == nullptr ? std::string() : readStringValue(KVDPtr(value));
}

// Handed out by GetKVDLibraryInterface and holds the catalogue loaded for that call, so later
// edits to the file do not reach it; the reserved slots refuse.
class Library : public KVD::CBaseImpl<KVDLibrary, KVD::fourCharCode("kLib")> {
 public:
  explicit Library(CataloguePtr catalogue) : catalogue_(std::move(catalogue)) {}
  uint32_t reserved3() override { return KVD::kResultRefused; }
  uint32_t reserved4() override { return KVD::kResultRefused; }
  uint32_t GetClientId(KVD::Base** out) override {
    logCall("client-id");
    return giveString(catalogue_->clientId, out);
  }
  uint32_t reserved6() override { return KVD::kResultRefused; }
  uint32_t reserved7() override { return KVD::kResultRefused; }
  uint32_t reserved8() override { return KVD::kResultRefused; }
  uint32_t reserved9() override { return KVD::kResultRefused; }
  uint32_t GetServicesFlag(int32_t* out) override {
    logCall("services");
    // "refuse services" refuses this call while the library itself is still handed out.
    if (out == nullptr || catalogue_->refuseServices) return KVD::kResultRefused;
    *out = catalogue_->services;
    return KVD::kResultOk;
  }

 private:
  CataloguePtr catalogue_;
};

class ContentItem : public KVD::CBaseImpl<KVDContentItem, KVD::kTypeContentItem> {
 public:
  explicit ContentItem(Item item) : item_(std::move(item)) {}
  uint32_t GetId(KVD::Base** out) override { return giveString(item_.id, out); }
  uint32_t GetName(KVD::Base** out) override { return giveString(item_.name, out); }
  uint32_t GetVersion(KVD::Base** out) override { return giveString(item_.version, out); }
  // Only logs the category code as text with the item id, then reports success.
  uint32_t Operation(uint32_t code) override {
    logCall("operation " + categoryText(code) + " " + item_.id);
    return KVD::kResultOk;
  }
  uint32_t reserved7() override { return KVD::kResultRefused; }
  // Answers 1 or 0, not a result code.
  uint32_t IsLive() override { return item_.live ? 1 : 0; }

 private:
  const Item item_;
};

class Enumerator : public KVD::CBaseImpl<KVDEnumerator, KVD::fourCharCode("kEnu")> {
 public:
  explicit Enumerator(std::vector<Item> items) : items_(std::move(items)) {}
  // *item is cleared first, so a refused or finished call leaves no stale pointer. After the last
  // item each further call returns kResultEnd; each successful call yields a new ContentItem
  // holding its own copy.
  uint32_t Next(KVD::Base** item) override {
    if (item == nullptr) return KVD::kResultRefused;
    *item = nullptr;
    if (next_ >= items_.size()) return KVD::kResultEnd;
    *item = new ContentItem(items_[next_++]);
    return KVD::kResultOk;
  }

 private:
  std::vector<Item> items_;
  size_t next_ = 0;
};

// Writes what a download places. Names are used as given, as a library that
// trusts its server would; the launcher must not pass them on blindly.
bool placeFiles(const Catalogue& catalogue, const Item& item, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The target folder must already exist; it is not created.
  if (!fs::is_directory(folder, error)) return false;
  std::ofstream(folder + "/" + item.name + ".swf", std::ios::binary)
      << "swf " << item.id << ' ' << item.version << '\n';
  std::ofstream(folder + "/" + item.name + ".metadata.xml", std::ios::binary)
      << "<metadata>" << item.version << "</metadata>\n";
  const fs::path extra = fs::path(catalogue.folder) / "files" / item.id;
  // Extra files are looked for only when the id contains no '/', so the id names exactly one
  // folder under files/; without such a folder the item just gets the two generated files.
  if (item.id.find('/') == std::string::npos && fs::is_directory(extra, error)) {
    // Copies the folder's contents into the target, replacing files of the same name; a copy error
    // turns the download into a refusal.
    fs::copy(extra, folder, fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    if (error) return false;
  }
  return true;
}

class ContentManager : public KVD::CBaseImpl<KVDContentManager, KVD::fourCharCode("kMgr")> {
 public:
  explicit ContentManager(CataloguePtr catalogue) : catalogue_(std::move(catalogue)) {}

  uint32_t GetItems(uint32_t category, KVD::StringValue* filter, KVD::Base** enumerator) override {
    // Logged before the null check, so refused calls still appear in the log; the filter is only
    // logged and does not narrow the items.
    logCall("items " + categoryText(category) + " filter=" + textOf(filter));
    if (enumerator == nullptr) return KVD::kResultRefused;
    std::vector<Item> items;
    // Exact category match, in catalogue order.
    for (const Item& item : catalogue_->items) {
      if (item.category == category) items.push_back(item);
    }
    *enumerator = new Enumerator(std::move(items));
    return KVD::kResultOk;
  }
  uint32_t reserved4() override { return KVD::kResultRefused; }
  uint32_t reserved5() override { return KVD::kResultRefused; }
  uint32_t reserved6() override { return KVD::kResultRefused; }
  uint32_t reserved7() override { return KVD::kResultRefused; }
  uint32_t Download(uint32_t category, KVD::StringValue* id, KVD::StringValue* folder) override {
    const std::string itemId = textOf(id);
    const std::string target = textOf(folder);
    logCall("download " + categoryText(category) + " " + itemId + " " + target);
    const auto delay = catalogue_->delays.find(itemId);
    // The delay comes before the failure check, so a failing item still takes its delay before
    // being refused.
    if (delay != catalogue_->delays.end()) std::this_thread::sleep_for(std::chrono::milliseconds(delay->second));
    if (catalogue_->failing.count(itemId) != 0) return KVD::kResultRefused;
    // The first item matching both category and id; an id known only under another category is
    // refused.
    for (const Item& item : catalogue_->items) {
      if (item.category == category && item.id == itemId) {
        return placeFiles(*catalogue_, item, target) ? KVD::kResultOk : KVD::kResultRefused;
      }
    }
    return KVD::kResultRefused;
  }
  uint32_t reserved9() override { return KVD::kResultRefused; }
  uint32_t SetProduct(KVD::StringValue* product) override {
    // SetProduct and SetLocale only log their value and always succeed.
    logCall("product " + textOf(product));
    return KVD::kResultOk;
  }
  uint32_t SetLocale(KVD::StringValue* locale) override {
    logCall("locale " + textOf(locale));
    return KVD::kResultOk;
  }

 private:
  CataloguePtr catalogue_;
};

}  // namespace

}  // namespace kvdstandin

KVD_EXPORT uint32_t GetKVDLibraryInterface(KVD::Base** library, int32_t version) {
  using namespace kvdstandin;
  if (library == nullptr) return KVD::kResultRefused;
  *library = nullptr;
  // Loaded afresh for each call; the log line, with the version the caller asked for, is written
  // even when the call is then refused.
  CataloguePtr catalogue = loadCatalogue();
  logCall("library " + std::to_string(version));
  // Only version 1 is served.
  if (!catalogue || catalogue->refuseLibrary || version != 1) return KVD::kResultRefused;
  *library = new Library(std::move(catalogue));
  return KVD::kResultOk;
}

KVD_EXPORT uint32_t GetKVDContentMgrInterface(KVD::Base** manager) {
  using namespace kvdstandin;
  if (manager == nullptr) return KVD::kResultRefused;
  *manager = nullptr;
  CataloguePtr catalogue = loadCatalogue();
  logCall("manager");
  // Refused without a readable catalogue or when it holds "refuse manager".
  if (!catalogue || catalogue->refuseManager) return KVD::kResultRefused;
  *manager = new ContentManager(std::move(catalogue));
  return KVD::kResultOk;
}
