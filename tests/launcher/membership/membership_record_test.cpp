/*
 * Tests how MembershipRecord keeps a sign-in in the user registry hive of a temporary world. A
 * record loads when it is constructed, and save writes fifteen values with fixed registry types.
 * The user name, first name and ticket are stored as protected binary blobs rather than text. Host
 * names fall back to built-in defaults, or to environment overrides, when missing or blank. Flags
 * are read from the first four stored bytes, and the membership type sets the account-settings
 * flag. protectText and unprotectText are checked for blob length, round trip, the ending zero
 * unit and failure.
 */
#include "launcher/membership/membership_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "launcher/launcher_test_support.h"
#include "launcher/signin_test_support.h"
#include "platform/data_protection.h"
#include "platform/paths.h"
#include "support/temp_world.h"

using namespace signintest;

namespace {

// The hosts a record reports when neither override is set and no host is stored.
const QString kApiHost = QStringLiteral("api.photos.zerin.example");
const QString kWebHost = QStringLiteral("photos.zerin.example");

class MembershipRecordTest : public ::testing::Test {
 protected:
  // Unsetting both overrides makes the default hosts the same whatever environment the tests run
  // in.
  MembershipRecordTest() {
    world.unset("ZERIN_SIGNIN_API_HOST");
    world.unset("ZERIN_SIGNIN_WEB_HOST");
  }

  // A record with every field set, the texts padded with blanks.
  static void fill(MembershipRecord& record) {
    // The blanks around each text show which values save trims. The hosts, UseSSL, UserId and the
    // three protected texts are trimmed; SessionId, MembershipType, the pod file name and the
    // duration are stored as given.
    record.setServerDomainName(QStringLiteral(" api.test "));
    record.setOrvekServerDomainName(QStringLiteral("\tweb.test\n"));
    record.setUseSSL(QStringLiteral(" yes "));
    record.setUserName(QStringLiteral(" ann.example "));
    record.setUserId(QStringLiteral(" 4711 "));
    record.setTicketVector(QStringLiteral(" TICKET-ab12cd34 "));
    record.setDownloadPref(true);
    record.setRememberMe(true);
    record.setSessionId(QStringLiteral(" session 9 "));
    record.setVerified(true);
    record.setUserFirstName(QStringLiteral(" Annabel "));
    record.setMembershipType(QStringLiteral(" Plus "));
    record.setAccountSettingsValue(true);  // after the type, which sets it too
    record.setLastDynamicPodFileName(QStringLiteral(" pod 3.xml "));
    record.setMembershipDuration(QStringLiteral(" 12 "));
  }

  testsupport::TempWorld world;
};

// The four bytes a REG_DWORD of this value holds, for comparing with raw stored data.
std::vector<uint8_t> dword(uint32_t value) { return reg::dwordBytes(value); }

}  // namespace

TEST_F(MembershipRecordTest, AMissingKeyLoadsTheDefaultsAndCreatesNothing) {
  MembershipRecord record;
  EXPECT_EQ(record.serverDomainName(), kApiHost);
  EXPECT_EQ(record.orvekServerDomainName(), kWebHost);
  for (const QString& text : {record.useSSL(), record.userName(), record.userId(), record.ticketVector(),
                              record.sessionId(), record.userFirstName(), record.membershipType(),
                              record.lastDynamicPodFileName(), record.membershipDuration()}) {
    EXPECT_TRUE(text.isEmpty());
  }
  EXPECT_FALSE(record.downloadPref() || record.rememberMe() || record.verified() || record.accountSettingsValue());
  // Only reading must create neither the registry key nor the data-protection key file.
  EXPECT_FALSE(recordKeyExists());
  EXPECT_FALSE(std::filesystem::exists(platform::data_protection::keyFile()));

  // The overrides are read when a record is constructed, so a new record picks them up.
  world.set("ZERIN_SIGNIN_API_HOST", "api.elsewhere.test");
  world.set("ZERIN_SIGNIN_WEB_HOST", "web.elsewhere.test");
  MembershipRecord moved;
  EXPECT_EQ(moved.serverDomainName(), QStringLiteral("api.elsewhere.test"));
  EXPECT_EQ(moved.orvekServerDomainName(), QStringLiteral("web.elsewhere.test"));
}

TEST_F(MembershipRecordTest, SaveWritesAllFifteenValuesInTheirTypesAndLoadBringsThemBack) {
  {
    MembershipRecord record;
    fill(record);
    record.save();
  }
  struct Stored {
    const char* name;
    uint32_t type;
    const char* text;  // REG_SZ only
  };
  // Of the fifteen names, three are REG_BINARY protected texts, four are REG_DWORD flags and eight
  // are REG_SZ.
  const std::vector<Stored> stored = {
      {"ServerDomainName", reg::REG_SZ, "api.test"},
      {"OrvekServerDomainName", reg::REG_SZ, "web.test"},
      {"UseSSL", reg::REG_SZ, "yes"},
      {"UserName", reg::REG_BINARY, nullptr},
      {"UserId", reg::REG_SZ, "4711"},
      {"EncryptedTicketVector", reg::REG_BINARY, nullptr},
      {"DownloadPref", reg::REG_DWORD, nullptr},
      {"RememberMe", reg::REG_DWORD, nullptr},
      {"SessionId", reg::REG_SZ, " session 9 "},  // not trimmed
      {"Verified", reg::REG_DWORD, nullptr},
      {"UserFirstName", reg::REG_BINARY, nullptr},
      {"AccountSettingsValue", reg::REG_DWORD, nullptr},
      {"MembershipType", reg::REG_SZ, " Plus "},
      {"LastDynamicPodFileName", reg::REG_SZ, " pod 3.xml "},
      {"MembershipDuration", reg::REG_SZ, " 12 "},
  };
  for (const Stored& s : stored) {
    const reg::Value value = rawValue(s.name);
    EXPECT_EQ(value.type, s.type) << s.name;
    if (s.text) {
      EXPECT_EQ(rawText(s.name), QString::fromLatin1(s.text)) << s.name;
    }
    // fill set every flag true, so each DWORD must hold 1.
    if (s.type == reg::REG_DWORD) {
      EXPECT_EQ(value.data, dword(1)) << s.name;
    }
  }

  // The texts load trimmed, and the protected ones come back opened.
  const MembershipRecord loaded;
  EXPECT_EQ(loaded.userName(), QStringLiteral("ann.example"));
  EXPECT_EQ(loaded.userFirstName(), QStringLiteral("Annabel"));
  EXPECT_EQ(loaded.ticketVector(), QStringLiteral("TICKET-ab12cd34"));
  EXPECT_EQ(loaded.userId(), QStringLiteral("4711"));
  EXPECT_EQ(loaded.useSSL(), QStringLiteral("yes"));
  EXPECT_TRUE(loaded.downloadPref() && loaded.rememberMe() && loaded.verified());
  EXPECT_TRUE(loaded.accountSettingsValue()) << "stored as set, whatever the type says";

  // A new record loads what was saved. Clearing two flags and saving therefore leaves Verified as
  // it was loaded.
  MembershipRecord cleared;
  cleared.setDownloadPref(false);
  cleared.setRememberMe(false);
  cleared.save();
  EXPECT_EQ(rawValue("DownloadPref").data, dword(0));
  EXPECT_EQ(rawValue("RememberMe").data, dword(0));
  EXPECT_EQ(rawValue("Verified").data, dword(1)) << "carried unchanged";
}

TEST_F(MembershipRecordTest, FlagsAreTrueOnlyForReadableDwordsOtherThanZeroAndAllOnes) {
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<uint8_t> bytes;
    bool expected;
  };
  // A flag is true for any four readable bytes that are neither all zero nor all one bits. Fewer
  // than four bytes read as false.
  const std::vector<Case> cases = {
      {"1", reg::REG_DWORD, dword(1), true},
      {"2", reg::REG_DWORD, dword(2), true},
      {"0", reg::REG_DWORD, dword(0), false},
      {"0xFFFFFFFF", reg::REG_DWORD, dword(0xFFFFFFFFu), false},
      {"0xFFFFFFFE", reg::REG_DWORD, dword(0xFFFFFFFEu), true},
      // Four bytes are read whatever the stored type: "1" and its NUL make 0x31.
      {"the text 1", reg::REG_SZ, reg::stringBytes(u"1"), true},
      {"binary 01 00 00 00", reg::REG_BINARY, {1, 0, 0, 0}, true},
      {"binary 00 00 00 00", reg::REG_BINARY, {0, 0, 0, 0}, false},
      {"three bytes", reg::REG_DWORD, {1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    // Both flags are read the same way, so each case is stored under both names.
    storeRaw("RememberMe", c.type, c.bytes);
    storeRaw("AccountSettingsValue", c.type, c.bytes);
    const MembershipRecord record;
    EXPECT_EQ(record.rememberMe(), c.expected) << c.what;
    EXPECT_EQ(record.accountSettingsValue(), c.expected) << c.what;
  }
}

TEST_F(MembershipRecordTest, EmptyHostsSaveEmptyAndLoadAsTheDefaults) {
  MembershipRecord record;
  // Both empty and all-blank hosts save as empty strings. An empty stored host then loads as the
  // default, not as an empty text.
  record.setServerDomainName(QString());
  record.setOrvekServerDomainName(QStringLiteral("   "));
  record.save();
  EXPECT_EQ(rawValue("ServerDomainName").data, reg::stringBytes(u""));
  EXPECT_EQ(rawValue("OrvekServerDomainName").data, reg::stringBytes(u""));
  const MembershipRecord loaded;
  EXPECT_EQ(loaded.serverDomainName(), kApiHost);
  EXPECT_EQ(loaded.orvekServerDomainName(), kWebHost);
}

TEST_F(MembershipRecordTest, OnlyTheTypePremiumInAnyCaseMeansPremium) {
  // Only premium in some mix of upper and lower case counts. Blanks around it, or an empty type,
  // give false, and the type is kept exactly as given.
  const std::vector<std::pair<QString, bool>> cases = {
      {QStringLiteral("premium"), true},
      {QStringLiteral("PREMIUM"), true},
      {QStringLiteral("Premium"), true},
      {QStringLiteral("premium "), false},
      {QStringLiteral(" premium"), false},
      {QStringLiteral("basic"), false},
      {QString(), false},
  };
  for (const auto& [type, premium] : cases) {
    MembershipRecord record;
    // Starting from the opposite flag shows that setMembershipType overwrites it in both
    // directions.
    record.setAccountSettingsValue(!premium);
    record.setMembershipType(type);
    EXPECT_EQ(record.accountSettingsValue(), premium) << type.toStdString();
    EXPECT_EQ(record.membershipType(), type);
  }
}

TEST_F(MembershipRecordTest, SecretsAreNeverStoredInTheClearAndAnotherUserCannotReadThem) {
  {
    MembershipRecord record;
    fill(record);
    record.save();
  }
  for (const auto& [name, secret] :
       {std::pair{"UserName", QStringLiteral("ann.example")}, std::pair{"UserFirstName", QStringLiteral("Annabel")},
        std::pair{"EncryptedTicketVector", QStringLiteral("TICKET-ab12cd34")}}) {
    // Each protected value must have stored bytes, and holdsInTheClear must not find its secret in
    // them.
    const reg::Value value = rawValue(name);
    EXPECT_FALSE(value.data.empty()) << name;
    EXPECT_FALSE(holdsInTheClear(value.data, secret)) << name;
  }
  // The whole hive file on disk is searched as well, so no other copy of the name or ticket may
  // remain there.
  const std::string hive = platform::paths::userRegistryHive();
  EXPECT_FALSE(holdsInTheClear(bytesOfFile(hive), QStringLiteral("ann.example")));
  EXPECT_FALSE(holdsInTheClear(bytesOfFile(hive), QStringLiteral("TICKET-ab12cd34")));

  // The hive copied into another user's settings: the protected values open
  // there as empty texts, the plain ones come along.
  world.set("XDG_CONFIG_HOME", world.path("other-user"));
  std::filesystem::create_directories(std::filesystem::path(platform::paths::userRegistryHive()).parent_path());
  std::filesystem::copy_file(hive, platform::paths::userRegistryHive());
  {
    MembershipRecord theirs;  // gives that user a key of their own
    theirs.save();
  }
  const MembershipRecord copied;
  // The protected values cannot be opened with the other user's key and load as empty texts. The
  // plain UserId and the RememberMe DWORD carry over.
  EXPECT_TRUE(copied.userName().isEmpty());
  EXPECT_TRUE(copied.userFirstName().isEmpty());
  EXPECT_TRUE(copied.ticketVector().isEmpty());
  EXPECT_EQ(copied.userId(), QStringLiteral("4711"));
  EXPECT_TRUE(copied.rememberMe());
}

// Protection can fail (here: a key file others could read). The stored
// sign-in must then stay as it was, and the debug output says so without
// naming the secret.
TEST_F(MembershipRecordTest, AValueThatCannotBeProtectedKeepsTheStoredOne) {
  {
    MembershipRecord record;
    fill(record);
    record.save();
  }
  const reg::Value storedName = rawValue("UserName");
  const reg::Value storedTicket = rawValue("EncryptedTicketVector");
  // Mode 0644 leaves the key file readable by others, which is what makes protection fail here.
  ASSERT_EQ(chmod(platform::data_protection::keyFile().c_str(), 0644), 0);

  launchertest::DebugOutput debug;
  {
    MembershipRecord record;
    EXPECT_TRUE(record.userName().isEmpty()) << "the key is not used for reading either";
    record.setUserName(QStringLiteral("bob.secret"));
    record.setTicketVector(QStringLiteral("TICKET-bob"));
    record.setUserId(QStringLiteral("815"));
    record.save();
  }
  // Both protected values keep their earlier bytes unchanged.
  EXPECT_EQ(rawValue("UserName").data, storedName.data);
  EXPECT_EQ(rawValue("EncryptedTicketVector").data, storedTicket.data);
  EXPECT_EQ(rawText("UserId"), QStringLiteral("815")) << "the other values are saved";
  const QString output = debug.lines().join(QLatin1Char('\n'));
  EXPECT_TRUE(output.contains(QStringLiteral("cannot protect UserName"))) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("cannot protect EncryptedTicketVector")));
  // The debug text names the value that failed but never the new name or ticket.
  EXPECT_FALSE(output.contains(QStringLiteral("bob")) || output.contains(QStringLiteral("TICKET")));

  // Back at mode 0600 the key is used again, and the old protected name opens.
  ASSERT_EQ(chmod(platform::data_protection::keyFile().c_str(), 0600), 0);
  EXPECT_EQ(MembershipRecord().userName(), QStringLiteral("ann.example"));
}

TEST_F(MembershipRecordTest, ProtectTextRoundTripsUtf16CodeUnits) {
  // The texts cover empty, ASCII, accented and CJK text, surrogate pairs and a long text. The blob
  // length is kBlobOverhead plus two bytes per UTF-16 unit, so the three units of ann give
  // kBlobOverhead plus 6.
  const std::vector<std::u16string> texts = {u"", u"ann", u"Zo\u00eb \u65e5\u672c", u"\U0001F600\U0001D11E x",
                                             std::u16string(3000, u'k')};
  for (const std::u16string& text : texts) {
    char* blob = nullptr;
    int length = -1;
    protectText(text.c_str(), &blob, &length);
    // The test takes ownership of both returned arrays.
    const std::unique_ptr<char[]> ownedBlob(blob);
    ASSERT_EQ(length, static_cast<int>(platform::data_protection::kBlobOverhead + 2 * text.size()));
    char16_t* back = nullptr;
    unprotectText(blob, length, &back);
    const std::unique_ptr<char16_t[]> ownedBack(back);
    EXPECT_EQ(std::u16string(back), text);
  }
}

TEST_F(MembershipRecordTest, UnprotectTextEndsEveryResultWithAZeroUnit) {
  // Three protected bytes: the odd one becomes a unit of its own.
  std::vector<uint8_t> blob;
  ASSERT_TRUE(platform::data_protection::protect("ABC", 3, &blob));
  char16_t* text = nullptr;
  unprotectText(blob.data(), static_cast<int>(blob.size()), &text);
  std::unique_ptr<char16_t[]> owned(text);
  // The bytes 0x41 and 0x42 pair into one unit with the first byte low, giving 0x4241. The odd
  // 0x43 stands alone as 0x0043.
  EXPECT_EQ(text[0], u'\u4241');
  EXPECT_EQ(text[1], u'\u0043');
  EXPECT_EQ(text[2], u'\0');

  // Lengths too short for the whole blob, zero among them, still give a text whose first unit is
  // zero.
  for (const int length : {0, 1, static_cast<int>(blob.size()) - 1}) {
    unprotectText(blob.data(), length, &text);
    owned.reset(text);
    EXPECT_EQ(text[0], u'\0') << length;
  }
}

TEST_F(MembershipRecordTest, ProtectTextFailsWithAOneByteArrayOfLengthZero) {
  // A key file path that is a symlink makes protection fail.
  std::filesystem::create_directories(std::filesystem::path(platform::data_protection::keyFile()).parent_path());
  std::filesystem::create_symlink(world.path("home/elsewhere"), platform::data_protection::keyFile());
  char* blob = nullptr;
  int length = -1;
  protectText(u"ann", &blob, &length);
  const std::unique_ptr<char[]> owned(blob);
  // On failure the blob is still a non-null array, and the length is 0.
  EXPECT_NE(blob, nullptr);
  EXPECT_EQ(length, 0);
}
