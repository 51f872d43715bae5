// The content library's interfaces as the launcher calls them: the library
// object, the content manager and a content item, each by its slots, and the
// two exports. Slots the launcher never calls are kept as placeholders so
// the ones it calls keep their places.
#pragma once

#include <cstdint>

#include "launcher/content/kvd/kvd_values.h"

// Category and operation codes.
constexpr uint32_t kCategoryPods = KVD::fourCharCode("wspd");
constexpr uint32_t kCategoryNonKvdPods = KVD::fourCharCode("wsnp");
constexpr uint32_t kCategoryAppMovies = KVD::fourCharCode("acms");
constexpr uint32_t kCategoryMoreAppMovies = KVD::fourCharCode("mpms");
constexpr uint32_t kOperationDownload = KVD::fourCharCode("cdwn");

class KVDLibrary : public KVD::Base {
 public:
  virtual uint32_t reserved3() = 0;
  virtual uint32_t reserved4() = 0;
  // Slot 5: the client identifier, a string value.
  virtual uint32_t GetClientId(KVD::Base** out) = 0;
  virtual uint32_t reserved6() = 0;
  virtual uint32_t reserved7() = 0;
  virtual uint32_t reserved8() = 0;
  virtual uint32_t reserved9() = 0;
  // Slot 10: 0 on success; a flag of 0 means no online services.
  virtual uint32_t GetServicesFlag(int32_t* out) = 0;

 protected:
  ~KVDLibrary() = default;
};

class KVDContentManager : public KVD::Base {
 public:
  // Slot 3: the items of a category, as an enumerator.
  virtual uint32_t GetItems(uint32_t category, KVD::StringValue* filter, KVD::Base** enumerator) = 0;
  virtual uint32_t reserved4() = 0;
  virtual uint32_t reserved5() = 0;
  virtual uint32_t reserved6() = 0;
  virtual uint32_t reserved7() = 0;
  // Slot 8: places the item's files in the folder (UTF-8); 0 on success.
  virtual uint32_t Download(uint32_t category, KVD::StringValue* id, KVD::StringValue* folder) = 0;
  virtual uint32_t reserved9() = 0;
  // Slots 10 and 11: the product code and the user-interface locale.
  virtual uint32_t SetProduct(KVD::StringValue* product) = 0;
  virtual uint32_t SetLocale(KVD::StringValue* locale) = 0;

 protected:
  ~KVDContentManager() = default;
};

// The 'ccnt' interface of an item.
class KVDContentItem : public KVD::Base {
 public:
  virtual uint32_t GetId(KVD::Base** out) = 0;       // slot 3
  virtual uint32_t GetName(KVD::Base** out) = 0;     // slot 4
  virtual uint32_t GetVersion(KVD::Base** out) = 0;  // slot 5
  virtual uint32_t Operation(uint32_t code) = 0;     // slot 6
  virtual uint32_t reserved7() = 0;
  // Slot 8: non-zero while the item is live.
  virtual uint32_t IsLive() = 0;

 protected:
  ~KVDContentItem() = default;
};

extern "C" {
using GetKVDLibraryInterfaceFunction = uint32_t (*)(KVD::Base** library, int32_t version);
using GetKVDContentMgrInterfaceFunction = uint32_t (*)(KVD::Base** manager);
}

inline constexpr char kKvdLibraryName[] = "kvd.dll";
