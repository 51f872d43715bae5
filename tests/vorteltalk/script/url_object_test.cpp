// URL objects: the parts of a URL text as read-only properties, in C++ and
// from scripts once the class is registered.
#include <gtest/gtest.h>

#include <string>

#include "scripting/engine.h"
#include "tests/scripting/scripting_test_support.h"
#include "vorteltalk/script/url_object.h"

namespace {

using QvObjects::URLObject;
using scriptingtest::EngineHolder;
using scriptingtest::u16;
using scriptingtest::u8;

// A URL object for one test.
class UrlHolder {
 public:
  explicit UrlHolder(const std::string& text = std::string()) : object_(new URLObject) {
    if (!text.empty()) object_->initialize(RiRuru::Array{RiRuru::Variant(u16(text))});
  }
  ~UrlHolder() { object_->release(); }
  UrlHolder(const UrlHolder&) = delete;
  UrlHolder& operator=(const UrlHolder&) = delete;

  URLObject* operator->() const { return object_; }
  URLObject* get() const { return object_; }

  // The property as text, or "<unset>" when it reads as undefined.
  std::string part(int32_t id) const {
    RiRuru::Variant value(u"stale");
    EXPECT_EQ(object_->get(id, value), 0) << id;
    return value.isUndefined() ? "<unset>" : u8(value.toString());
  }

 private:
  URLObject* object_;
};

constexpr const char* kUnset = "<unset>";

TEST(UrlObject, PartsOfUrlTexts) {
  const struct {
    const char* url;
    const char* valid;
    const char* scheme;
    const char* host;
    const char* user;
    const char* port;
    const char* path;
    const char* query;
    const char* fragment;
  } cases[] = {
      // The message constructor's URL: path and query apart.
      {"zerin-vorteltalk:/editor/suite?body=alert(1)&type=Debug", "true", "zerin-vorteltalk", kUnset, kUnset, kUnset,
       "/editor/suite", "body=alert(1)&type=Debug", kUnset},
      // A port of five digits reads back whole.
      {"http://ann@Example.COM:65535/a/b?x=1#top", "true", "http", "example.com", "ann", "65535", "/a/b", "x=1", "top"},
      {"http://h:8/", "true", "http", "h", kUnset, "8", "/", kUnset, kUnset},
      // Query and fragment are the text as written, escapes and all.
      {"zerin-vorteltalk:/t?body=say(%22a%20b%22)%41&x=%26#f%20g", "true", "zerin-vorteltalk", kUnset, kUnset, kUnset,
       "/t", "body=say(%22a%20b%22)%41&x=%26", "f%20g"},
      // A "?" behind the "#" belongs to the fragment.
      {"http://h/p#frag?not", "true", "http", "h", kUnset, kUnset, "/p", kUnset, "frag?not"},
      // An empty query or fragment stays unset; a URL without a path has none.
      {"http://h?#", "true", "http", "h", kUnset, kUnset, kUnset, kUnset, kUnset},
      {"mailto:ann@example.com", "true", "mailto", kUnset, kUnset, kUnset, "ann@example.com", kUnset, kUnset},
      // Not URLs: no scheme, a port out of range, a space in the host, nothing.
      {"not a url", "false", kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
      {"http://h:99999/p", "false", kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
      {"http://exa mple.com/", "false", kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
      {"", "false", kUnset, kUnset, kUnset, kUnset, kUnset, kUnset, kUnset},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    UrlHolder url(c.url);
    EXPECT_EQ(url.part(URLObject::kUrl), c.url);
    EXPECT_EQ(url.part(URLObject::kValid), c.valid);
    EXPECT_EQ(url.part(URLObject::kScheme), c.scheme);
    EXPECT_EQ(url.part(URLObject::kHost), c.host);
    EXPECT_EQ(url.part(URLObject::kUser), c.user);
    EXPECT_EQ(url.part(URLObject::kPort), c.port);
    EXPECT_EQ(url.part(URLObject::kPath), c.path);
    EXPECT_EQ(url.part(URLObject::kQuery), c.query);
    EXPECT_EQ(url.part(URLObject::kFragment), c.fragment);
    // location and parameter are always the empty text.
    EXPECT_EQ(url.part(URLObject::kLocation), "");
    EXPECT_EQ(url.part(URLObject::kParameter), "");
  }
}

TEST(UrlObject, PartsLongerThanTheirRoomStayUnset) {
  const std::string scheme31(31, 's');
  const std::string label(63, 'a');
  const std::string host255 = label + "." + label + "." + label + "." + label;
  const struct {
    std::string url;
    int32_t id;
    std::string expected;
  } cases[] = {
      {scheme31 + ":x", URLObject::kScheme, scheme31},
      {scheme31 + "s:x", URLObject::kScheme, kUnset},
      {"http://" + host255 + "/", URLObject::kHost, host255},
      {"http://" + host255 + "a/", URLObject::kHost, kUnset},
      {"http://" + std::string(127, 'u') + "@h/", URLObject::kUser, std::string(127, 'u')},
      {"http://" + std::string(128, 'u') + "@h/", URLObject::kUser, kUnset},
      {"http://h/?" + std::string(2083, 'q'), URLObject::kQuery, std::string(2083, 'q')},
      {"http://h/?" + std::string(2084, 'q'), URLObject::kQuery, kUnset},
  };
  for (const auto& c : cases) {
    UrlHolder url(c.url);
    EXPECT_EQ(url.part(c.id), c.expected) << c.url.size() << " " << c.id;
  }
}

TEST(UrlObject, UrlIsTheOnlyWritableProperty) {
  UrlHolder url;
  EXPECT_EQ(url.part(URLObject::kUrl), "");
  EXPECT_EQ(url.part(URLObject::kValid), "false");
  // A value that is not text is put as its text.
  EXPECT_EQ(url->put(URLObject::kUrl, RiRuru::Variant(42)), 0);
  EXPECT_EQ(url.part(URLObject::kUrl), "42");
  EXPECT_EQ(url->put(URLObject::kUrl, RiRuru::Variant(u"http://h:1/")), 0);
  EXPECT_EQ(url.part(URLObject::kPort), "1");
  EXPECT_EQ(url->put(URLObject::kPort, RiRuru::Variant(u"2")), RiRuru::kErrBadArgument);
  EXPECT_EQ(url.part(URLObject::kPort), "1");
  RiRuru::String text;
  EXPECT_EQ(url->toString(text), 0);
  EXPECT_EQ(u8(text), "http://h:1/");
}

TEST(UrlObject, CloneCopiesTheUrlOnlyWhenAsked) {
  UrlHolder url("http://h/");
  for (const bool copy : {true, false}) {
    RiRuru::LiveObject* made = nullptr;
    ASSERT_EQ(url->clone(copy, &made), 0);
    RiRuru::Variant text;
    made->get(URLObject::kUrl, text);
    EXPECT_EQ(u8(text.toString()), copy ? "http://h/" : "") << copy;
    made->release();
  }
  auto* factory = new QvObjects::URLObjectFactory;
  RiRuru::LiveObject* made = nullptr;
  ASSERT_EQ(factory->clone(true, &made), 0);
  int32_t id = 0;
  // The class object has no members; what it makes has the URL table.
  EXPECT_EQ(factory->getIDForName(u"url", &id), RiRuru::kErrNotFound);
  EXPECT_EQ(made->getIDForName(u"port", &id), 0);
  EXPECT_EQ(id, URLObject::kPort);
  made->release();
  factory->release();
}

TEST(UrlObject, SharedTableLivesWhileAnyUrlObjectDoes) {
  const int before = URLObject::liveCount();
  {
    UrlHolder first("a:b");
    UrlHolder second("c:d");
    EXPECT_EQ(URLObject::liveCount(), before + 2);
  }
  EXPECT_EQ(URLObject::liveCount(), before);
  // A table made again after the last one went serves new objects.
  UrlHolder again("http://h:7/");
  EXPECT_EQ(again.part(URLObject::kPort), "7");
}

class UrlScripts : public ::testing::Test {
 protected:
  UrlScripts() { EXPECT_EQ(QvObjects::registerURLClass(), 0); }
  ~UrlScripts() override { QvObjects::unregisterURLClass(); }
  EngineHolder engine_;
};

TEST_F(UrlScripts, ScriptsReadThePartsOfANewUrl) {
  EXPECT_EQ(engine_.run("var u = new URL('http://h:65535/p?q#f'); [u.valid, u.scheme, u.host, u.port, u.path, "
                        "u.query, u.fragment, typeof u.user, u.location === ''].join('|')"),
            "true|http|h|65535|/p|q|f|undefined|true");
  EXPECT_EQ(engine_.run("String(u)"), "http://h:65535/p?q#f");
  EXPECT_EQ(engine_.run("u.url = 'zerin-vorteltalk:/organizer'; u.path + ' ' + u.valid"), "/organizer true");
  EXPECT_EQ(engine_.run("try { u.host = 'x'; 'written' } catch (e) { e.code }"), "19");
  EXPECT_EQ(engine_.run("var e = new URL(); e.valid + ' ' + (e.scheme === undefined) + ' ' + e.url.length"),
            "false true 0");
}

TEST_F(UrlScripts, AnUnregisteredClassIsGoneFromScripts) {
  EXPECT_EQ(engine_.run("typeof URL"), "function");
  EXPECT_EQ(QvObjects::unregisterURLClass(), 0);
  EXPECT_EQ(engine_.run("typeof URL"), "undefined");
  EXPECT_EQ(QvObjects::unregisterURLClass(), RiRuru::kErrNotFound);
}

}  // namespace
