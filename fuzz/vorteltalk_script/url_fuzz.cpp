// The URL script object's constructor with random texts: the input (UTF-8)
// becomes the URL; every property must read without fault, the URL must
// read back unchanged, and the parts must agree with each other.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "scripting/variant.h"
#include "vorteltalk/script/url_object.h"

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const RiRuru::String text = RiRuru::String::fromUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
  auto* url = new QvObjects::URLObject;
  require(url->initialize(RiRuru::Array{RiRuru::Variant(text)}) == 0);

  RiRuru::Variant value;
  require(url->get(QvObjects::URLObject::kUrl, value) == 0 && value.toString() == text);
  RiRuru::String shown;
  require(url->toString(shown) == 0 && shown == text);
  require(url->get(QvObjects::URLObject::kValid, value) == 0 && value.isBoolean());
  const bool valid = value.toBoolean();

  const int32_t parts[] = {QvObjects::URLObject::kScheme,  QvObjects::URLObject::kHost, QvObjects::URLObject::kQuery,
                           QvObjects::URLObject::kUser,    QvObjects::URLObject::kPort, QvObjects::URLObject::kPath,
                           QvObjects::URLObject::kFragment};
  for (const int32_t id : parts) {
    require(url->get(id, value) == 0);
    require(value.isUndefined() || (value.isString() && !value.toString().isEmpty()));
    // A text that is not a URL has no parts.
    require(valid || value.isUndefined());
  }
  // Query and fragment are pieces of the text as written.
  for (const int32_t id : {QvObjects::URLObject::kQuery, QvObjects::URLObject::kFragment}) {
    url->get(id, value);
    if (!value.isUndefined()) require(text.find(value.toString()) != RiRuru::String::npos);
  }
  // A port is a number of at most five digits, and all of them are there.
  url->get(QvObjects::URLObject::kPort, value);
  if (!value.isUndefined()) {
    const RiRuru::String port = value.toString();
    require(port.length() <= 5);
    for (size_t i = 0; i < port.length(); ++i) require(port.at(i) >= u'0' && port.at(i) <= u'9');
  }
  for (const int32_t id : {QvObjects::URLObject::kLocation, QvObjects::URLObject::kParameter}) {
    require(url->get(id, value) == 0 && value.isString() && value.toString().isEmpty());
  }
  url->release();
  return 0;
}
