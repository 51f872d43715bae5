// The script class "URL": a URL text whose parts scripts read as read-only
// properties. The message class reads "zerin-vorteltalk" URLs with it; the
// program itself never registers the class, so scripts cannot make URL
// objects unless registerURLClass is called (tests and tools do).
#pragma once

#include <cstdint>

#include "scripting/live_object.h"
#include "scripting/live_property_manager.h"
#include "scripting/riruru_string.h"
#include "scripting/variant.h"

namespace QvObjects {

class URLObject : public RiRuru::LiveObject {
 public:
  // Member ids of the class table.
  enum : int32_t {
    kUrl = 1,
    kValid = 2,
    kScheme = 3,
    kHost = 4,
    kLocation = 5,
    kParameter = 6,
    kQuery = 7,
    kUser = 8,
    kPort = 10,
    kPath = 11,
    kFragment = 12,
  };

  URLObject();

  // The value as text becomes the URL; 0.
  int setUrl(const RiRuru::Variant& value);
  const RiRuru::String& url() const { return url_; }

  int clone(bool copy, RiRuru::LiveObject** result) override;
  // With an argument, the first one is put as url.
  int initialize(const RiRuru::Array& args) override;
  // Parts that the URL does not have (or that are longer than the part's
  // room) read as undefined.
  int get(int32_t id, RiRuru::Variant& result) override;
  int put(int32_t id, const RiRuru::Variant& value) override;
  int toString(RiRuru::String& text) override;

  // The number of URL objects alive in the process (class objects
  // included); the shared member table lives while it is above 0.
  static int liveCount();

 protected:
  ~URLObject() override;

 private:
  RiRuru::String url_;
};

// The class object of "URL": no members of its own; new URL objects come
// from its clone.
class URLObjectFactory : public URLObject {
 public:
  URLObjectFactory();
  int clone(bool copy, RiRuru::LiveObject** result) override;

 private:
  RiRuru::LivePropertyManager emptyManager_;
};

// Registers the class "URL" with the script library (0, or the library's
// code), and takes it out of the engines and the library again.
int registerURLClass();
int unregisterURLClass();

}  // namespace QvObjects
