/*
 * Checks the client id and the services flag that the launcher reads from the content library,
 * using a catalogue each case writes. It also checks that both fall back to an empty id with
 * services enabled when the catalogue or the library is absent.
 */
#include "launcher/content/content_library.h"

#include <gtest/gtest.h>

#include "content_test_support.h"

namespace {

TEST(ContentLibrary, ProbesFollowWhatTheLibraryAnswers) {
  struct Case {
    const char* catalogue;
    const char* clientId;
    bool services;
  };
  // A refusal or an unknown directive always leaves services enabled, even when the catalogue also
  // says "services 0".
  const Case cases[] = {
      {"client-id TQL-7-ABC\nservices 1\n", "TQL-7-ABC", true},
      {"services 0\n", "", false},
      {"services 5\n", "", true},
      {"refuse services\nservices 0\n", "", true},
      {"refuse library\nclient-id X\nservices 0\n", "", true},
      {"no such directive\n", "", true},
  };
  for (const Case& c : cases) {
    contenttest::ContentWorld content;
    content.catalogue(c.catalogue);
    EXPECT_EQ(contentClientId().toStdString(), c.clientId) << c.catalogue;
    EXPECT_EQ(contentServicesEnabled(), c.services) << c.catalogue;
  }
}

TEST(ContentLibrary, WithoutTheLibraryOrItsCatalogueTheLauncherGoesOn) {
  contenttest::ContentWorld content;
  content.catalogue("client-id X\nservices 0\n");
  content.world.unset("ZERIN_KVD_CATALOGUE");
  EXPECT_EQ(contentClientId(), QString());
  EXPECT_TRUE(contentServicesEnabled());

  // With the library folder pointed at a path that was never made, loading gives null and both
  // probes keep their defaults.
  content.world.set("ZERIN_LIBRARY_DIR", content.world.path("no-libraries"));
  EXPECT_EQ(loadContentLibrary(), nullptr);
  EXPECT_EQ(contentClientId(), QString());
  EXPECT_TRUE(contentServicesEnabled());
}

}  // namespace
