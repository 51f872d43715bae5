// The dictionary as the launcher uses it: one dictionary loaded from the
// locale's "loquary.dct" opened in binary mode, every literal translated with
// no options and copied out through BufferLength and CopyTo.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "dictionary/loquary_dictionary.h"
#include "dictionary_test_support.h"
#include "support/temp_world.h"

namespace {

// BufferLength counts the terminating NUL as well, so CopyTo always has room and the no-throw flag
// never matters here. The substr drops everything from the first NUL on.
std::u16string localized(const vandrel::LoquaryDictionary& d, const std::string& literal) {
  const vandrel::LoquaryString s = d.Translate(literal.c_str(), nullptr);
  const unsigned n = s.BufferLength();
  std::u16string buffer(n, u'\0');
  s.CopyTo(buffer.data(), n, false);
  return buffer.substr(0, buffer.find(u'\0'));
}

}  // namespace

// A literal is "$$$" + key + "=" + default text. A key found in the file gives its translation;
// /LauncherUtils/Cancel is absent, so its default "Cancel" comes back.
TEST(LauncherUse, TextsFromADictionaryFile) {
  testsupport::TempWorld world;
  const std::string path = world.path("loquary.dct");
  {
    std::ofstream out(path, std::ios::binary);
    out << dicttest::utf16File(
        u"\"/LauncherUtils/OK=OK\"\r\n"
        u"\"/LauncherWindow/AppCaption=Willkommen\"\r\n"
        u"\"/LauncherMain/SubLaunchErrorMsg=%1 konnte nicht gestartet werden.\"\r\n");
  }
  vandrel::LoquaryDictionary dictionary;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in);
  dictionary.Load(in);
  EXPECT_TRUE(dictionary.IsLoaded());
  EXPECT_EQ(localized(dictionary, "$$$/LauncherWindow/AppCaption=Welcome"), u"Willkommen");
  EXPECT_EQ(localized(dictionary, "$$$/LauncherMain/SubLaunchErrorMsg=Could not launch %1."),
            u"%1 konnte nicht gestartet werden.");
  EXPECT_EQ(localized(dictionary, "$$$/LauncherUtils/Cancel=Cancel"), u"Cancel");
}

// The file holds only a header and a few bytes that Load cannot accept. IsLoaded is false, and
// every literal still yields its default text.
TEST(LauncherUse, ADamagedFileLeavesTheDefaults) {
  testsupport::TempWorld world;
  const std::string path = world.path("loquary.dct");
  {
    std::ofstream out(path, std::ios::binary);
    out << dicttest::header(2, 1).u8(0).u32(0x7FFFFFFF).str();
  }
  vandrel::LoquaryDictionary dictionary;
  std::ifstream in(path, std::ios::binary);
  dictionary.Load(in);
  EXPECT_FALSE(dictionary.IsLoaded());
  EXPECT_EQ(localized(dictionary, "$$$/LauncherUtils/OK=OK"), u"OK");
}
