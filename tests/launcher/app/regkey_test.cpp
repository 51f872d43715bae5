/*
 * Tests the RegKey wrapper and the tql_util reg_key_t helper against the platform registry layer,
 * under one current-user key inside a temporary world. Each test stores values either through the
 * fixture's store helper or through RegKey's own writers. It then reads them back through RegKey,
 * reg_key_t or a direct reg::Key, so each wrapper's result can be checked against the stored
 * bytes. The cases cover read-only opens that never create keys, the byte lengths readDword
 * accepts, how readString ends its text and reuses its buffer, subkey enumeration limits, and
 * readBinary when a value vanishes or changes size between its two reads.
 */
#include "launcher/app/regkey.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "support/child_process.h"
#include "support/temp_world.h"

namespace reg = platform::registry;

namespace {

// Every test here works under this one path; the first test expects it to be absent at the start.
constexpr char16_t kKey[] = u"Software\\Zerin\\RegKeyTest";

// store goes around RegKey so a test can plant values of any type and length, including ones
// RegKey itself never writes.
class RegKeyTest : public ::testing::Test {
 protected:
  // Writes a value with any type and bytes, as another program might.
  void store(const char16_t* name, uint32_t type, std::vector<uint8_t> bytes) {
    reg::Key key;
    // ASSERT_EQ inside a void helper only returns from store, so a failure here is recorded but
    // the calling test keeps running.
    ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, kKey, reg::KEY_ALL_ACCESS, &key), reg::ERROR_SUCCESS);
    // The length comes from the vector, so an empty vector stores a zero-byte value of the given
    // type; the no-bytes string case depends on that.
    ASSERT_EQ(key.set(std::u16string_view(name), type, bytes.data(), static_cast<uint32_t>(bytes.size())),
              reg::ERROR_SUCCESS);
  }
  testsupport::TempWorld world;
};

}  // namespace

// Opening with read access alone must not create the missing key; every reader on the closed key
// then gives its sentinel (0xFFFFFFFF, null or the supplied default) and leaves out-parameters as
// they were.
TEST_F(RegKeyTest, ReadAccessNeverCreatesAndAClosedKeyFailsQuietly) {
  RegKey key;
  key.openCurrentUser(kKey, reg::KEY_READ);
  EXPECT_FALSE(key.isOpen());
  EXPECT_EQ(key.lastError, reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key.subKey(), nullptr);
  EXPECT_EQ(key.readDword(u"x"), 0xFFFFFFFFu);
  EXPECT_EQ(key.readString(u"x"), nullptr);
  EXPECT_EQ(key.readIntText(u"x", 17), 17);
  // A non-null pointer and a negative size as sentinels show that readBinary writes neither output
  // when the key is closed.
  void* data = reinterpret_cast<void*>(1);
  int size = -5;
  key.readBinary(u"x", &data, &size);
  EXPECT_EQ(data, reinterpret_cast<void*>(1));
  EXPECT_EQ(size, -5);
  key.writeDword(u"x", 1);  // lost
  EXPECT_FALSE(key.deleteValue(u"x"));
  EXPECT_EQ(key.enumValue(0), nullptr);
  EXPECT_FALSE(key.createSubKeyString(u"s", u"n", u"t").isOpen());

  // Reopening shows that the writeDword on the closed key did not create the key as a side effect.
  RegKey again(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  EXPECT_FALSE(again.isOpen()) << "the lost write created nothing";
}

// With write access the open creates the key; values written in the inner scope are read back
// after that RegKey has gone, through a second one opened with another access mask.
TEST_F(RegKeyTest, WriteAccessCreatesTheKeyAndValuesRoundTrip) {
  {
    RegKey key;
    key.openCurrentUser(kKey, reg::KEY_WRITE);
    ASSERT_TRUE(key.isOpen());
    EXPECT_EQ(std::u16string(key.subKey()), kKey);
    key.writeDword(u"dword", 0x01020304);
    key.writeString(u"text", u"abc");
    const uint8_t blob[] = {0, 1, 2, 3, 4, 5};
    key.writeBinary(u"blob", blob, sizeof blob);
    key.writeString(u"number", u"  -42abc");
    key.writeString(u"real", u"2.5e1 rest");
    key.writeString(u"junk", u"abc");
    EXPECT_EQ(key.lastError, reg::ERROR_SUCCESS);
  }
  RegKey key(reg::Hive::CurrentUser, kKey, 0x2001F);
  ASSERT_TRUE(key.isOpen());
  // The value was stored as "dword", so the lookup by name ignores case.
  EXPECT_EQ(key.readDword(u"DWORD"), 0x01020304u);
  EXPECT_EQ(std::u16string(key.readString(u"text")), u"abc");
  // readIntText skips the leading spaces and stops at the first non-digit, so "  -42abc" gives
  // -42; "abc" has no leading number and gives the default 7.
  EXPECT_EQ(key.readIntText(u"number", 7), -42);
  // Only the leading number of "2.5e1 rest" is parsed: 2.5e1 is 25.
  EXPECT_DOUBLE_EQ(key.readDoubleText(u"real", 7), 25.0);
  EXPECT_EQ(key.readIntText(u"junk", 7), 7);
  EXPECT_DOUBLE_EQ(key.readDoubleText(u"junk", 7.5), 7.5);

  reg::Value raw;
  reg::Key direct;
  // The direct read shows the layout writeString produced: REG_SZ with two bytes per char16_t unit
  // plus a two-byte terminator, 3 * 2 + 2 = 8.
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, kKey, reg::KEY_READ, &direct), reg::ERROR_SUCCESS);
  ASSERT_EQ(direct.read(u"text", &raw), reg::ERROR_SUCCESS);
  EXPECT_EQ(raw.type, reg::REG_SZ);
  EXPECT_EQ(raw.data.size(), 8u) << "three characters and the NUL";

  void* data = nullptr;
  int size = 0;
  // readBinary allocates the buffer it hands out; the caller frees it with delete[] on char, as
  // below.
  key.readBinary(u"blob", &data, &size);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, 6);
  EXPECT_EQ(static_cast<char*>(data)[5], 5);
  delete[] static_cast<char*>(data);

  // deleteValue gives true once, then false with ERROR_FILE_NOT_FOUND left in lastError.
  EXPECT_TRUE(key.deleteValue(u"blob"));
  EXPECT_FALSE(key.deleteValue(u"blob"));
  EXPECT_EQ(key.lastError, reg::ERROR_FILE_NOT_FOUND);
}

// readDword takes exactly four bytes of any type, little-endian, so {1, 0, 0, 0} gives 1. Any
// other length gives 0xFFFFFFFF, which through RegKey looks the same as a stored all-ones value.
TEST_F(RegKeyTest, ReadDwordTakesFourBytesOfAnyType) {
  struct Case {
    const char16_t* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
    uint32_t expected;
  };
  // The four text bytes start with '1', byte 0x31, so they read as 0x31; the two-byte text,
  // five-byte and eight-byte values all fail.
  const std::vector<Case> cases = {
      {u"dword", reg::REG_DWORD, {1, 0, 0, 0}, 1},
      {u"all ones", reg::REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {u"binary of four bytes", reg::REG_BINARY, {1, 0, 0, 0}, 1},
      {u"text of four bytes", reg::REG_SZ, {'1', 0, 0, 0}, 0x31},
      {u"text", reg::REG_SZ, {'1', 0}, 0xFFFFFFFF},
      {u"short binary", reg::REG_BINARY, {1, 0}, 0xFFFFFFFF},
      {u"short dword", reg::REG_DWORD, {1, 0}, 0xFFFFFFFF},
      {u"long dword", reg::REG_DWORD, {1, 0, 0, 0, 0}, 0xFFFFFFFF},
      {u"qword", reg::REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0xFFFFFFFF},
  };
  for (const auto& c : cases) store(c.name, c.type, c.bytes);
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  // Both wrappers read the same values: when read_dword reports success through error, it must
  // agree with readDword; otherwise it returns the supplied default 0xABCD.
  tql_util::reg_key_t other(reg::Hive::CurrentUser, kKey, reg::KEY_READ, true);
  for (const auto& c : cases) {
    EXPECT_EQ(key.readDword(c.name), c.expected)
        << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    long error = -1;
    const uint32_t dflt = 0xABCD;
    const uint32_t fromOther = other.read_dword(c.name, dflt, &error);
    EXPECT_EQ(fromOther, error == reg::ERROR_SUCCESS ? c.expected : dflt);
  }
  EXPECT_EQ(key.readDword(u"missing"), 0xFFFFFFFFu);
}

// readString always returns terminated text: a missing terminator is added, an odd byte count
// drops its last byte ({'a', 0, 'b'} gives "ab"), and a zero-byte value gives null.
TEST_F(RegKeyTest, ReadStringEndsEveryValueAndRoundsOddSizes) {
  struct Case {
    const char16_t* name;
    std::vector<uint8_t> bytes;
    bool isNull;
    std::u16string text;
  };
  const std::vector<Case> cases = {
      {u"with nul", {'a', 0, 'b', 0, 0, 0}, false, u"ab"},
      {u"without nul", {'a', 0, 'b', 0, 'c', 0}, false, u"abc"},
      {u"odd size", {'a', 0, 'b'}, false, u"ab"},
      {u"only the nul", {0, 0}, false, u""},
      {u"no bytes", {}, true, u""},
  };
  for (const auto& c : cases) store(c.name, reg::REG_SZ, c.bytes);
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  tql_util::reg_key_t other(reg::Hive::CurrentUser, kKey, reg::KEY_READ, true);
  // A large value first, so the shared buffer holds stale text after it.
  store(u"long", reg::REG_SZ, reg::stringBytes(std::u16string(300, u'x')));
  // The 300-unit read leaves 'x' units in the buffer, so a shorter value read afterwards only
  // passes if its terminator is placed at its own end.
  ASSERT_NE(key.readString(u"long"), nullptr);
  for (const auto& c : cases) {
    const char16_t* text = key.readString(c.name);
    if (c.isNull) {
      EXPECT_EQ(text, nullptr);
    } else {
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(std::u16string(text), c.text);
    }
    EXPECT_EQ(other.read_string(c.name, u"default"), c.text) << "no bytes gives empty, not the default";
  }
  // read_string gives the empty string for a missing value as well.
  EXPECT_EQ(other.read_string(u"missing", u"default"), u"");
}

// A binary read must not leave the string buffer too small: after a 5000-byte readBinary, a
// 3000-unit string still comes back whole.
TEST_F(RegKeyTest, StringBufferGrowsAfterABinaryRead) {
  store(u"big binary", reg::REG_BINARY, std::vector<uint8_t>(5000, 7));
  store(u"big text", reg::REG_SZ, reg::stringBytes(std::u16string(3000, u'y')));
  store(u"small", reg::REG_SZ, reg::stringBytes(u"s"));
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  ASSERT_NE(key.readString(u"small"), nullptr);
  void* data = nullptr;
  int size = 0;
  key.readBinary(u"big binary", &data, &size);
  EXPECT_EQ(size, 5000);
  delete[] static_cast<char*>(data);
  const char16_t* text = key.readString(u"big text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), std::u16string(3000, u'y'));
}

// Subkeys come back in the order Empty, the 130-unit name, WelcomeScreen. A name that does not fit
// gives null with ERROR_MORE_DATA at its index, but the enumeration does not end there.
TEST_F(RegKeyTest, SubKeysAndEnumeration) {
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_ALL_ACCESS);
  ASSERT_TRUE(key.isOpen());
  reg::Key sub = key.createSubKeyString(u"WelcomeScreen", u"mostRecentSnack", u"snack1");
  ASSERT_TRUE(sub.isOpen());
  sub.close();
  // A null string still creates the subkey, which is why Empty appears in the enumeration.
  key.createSubKeyString(u"Empty", u"unused", nullptr);
  key.createSubKeyString(std::u16string(130, u'k').c_str(), u"n", u"t");
  key.writeDword(u"first", 1);
  key.writeDword(u"second", 2);

  // Index 0 is Empty and index 2 is WelcomeScreen even though the long name at index 1 fails in
  // between.
  EXPECT_EQ(std::u16string(key.enumSubKey(0)), u"Empty");
  EXPECT_EQ(key.enumSubKey(1), nullptr) << "a name of 128 units or more does not fit";
  EXPECT_EQ(key.lastError, reg::ERROR_MORE_DATA);
  EXPECT_EQ(std::u16string(key.enumSubKey(2)), u"WelcomeScreen");
  EXPECT_EQ(key.enumSubKey(3), nullptr);
  EXPECT_EQ(key.lastError, reg::ERROR_NO_MORE_ITEMS);
  // Index 1 is the second of the two values, and index 2 lies past them.
  EXPECT_EQ(std::u16string(key.enumValue(1)), u"second");
  EXPECT_EQ(key.enumValue(2), nullptr);

  // Both the key path and the value name are matched without regard to case.
  RegKey snack(reg::Hive::CurrentUser, u"software\\zerin\\regkeytest\\welcomescreen", reg::KEY_READ);
  EXPECT_EQ(std::u16string(snack.readString(u"MOSTRECENTSNACK")), u"snack1");
  EXPECT_TRUE(key.deleteSubKey(u"Empty"));
  EXPECT_FALSE(key.deleteSubKey(u"Empty"));
}

// Deleting the key under an open RegKey makes readBinary's sizing query fail with
// ERROR_KEY_DELETED, and both out-parameters keep their sentinels.
TEST_F(RegKeyTest, ReadBinaryOfAValueThatCannotBeSizedTouchesNothing) {
  store(u"v", reg::REG_BINARY, {1, 2, 3});
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  {
    // The parent is opened on its own so the test key can be deleted while key still holds it
    // open.
    reg::Key parent;
    ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, u"Software\\Zerin", reg::KEY_ALL_ACCESS, &parent),
              reg::ERROR_SUCCESS);
    ASSERT_EQ(parent.deleteSubKey(u"RegKeyTest"), reg::ERROR_SUCCESS);
  }
  void* data = reinterpret_cast<void*>(1);
  int size = 99;
  key.readBinary(u"v", &data, &size);
  EXPECT_EQ(data, reinterpret_cast<void*>(1));
  EXPECT_EQ(size, 99);
  EXPECT_EQ(key.lastError, reg::ERROR_KEY_DELETED);
}

TEST_F(RegKeyTest, ReadBinaryNeverHandsOutABufferItDidNotFill) {
  // Another process keeps changing the value's size, so the second read of
  // readBinary now and then finds more bytes than the first one sized.
  const std::vector<uint8_t> small(3, 's');
  const std::vector<uint8_t> large(3000, 'L');
  store(u"v", reg::REG_BINARY, small);
  // The child rewrites v alternately with 3 and 3000 bytes, 1 ms apart, for up to 100000 writes;
  // the parent kills it after its 300 reads.
  const pid_t writer = testsupport::forkChild([&] {
    reg::Key key;
    if (reg::openKey(reg::Hive::CurrentUser, kKey, reg::KEY_ALL_ACCESS, &key) != 0) return 1;
    for (int i = 0; i < 100000; ++i) {
      const auto& bytes = (i % 2) ? large : small;
      key.set(u"v", reg::REG_BINARY, bytes.data(), static_cast<uint32_t>(bytes.size()));
      // Room between writes, or the reader of a rollback-journal database
      // may not get in at all on a loaded machine.
      usleep(1000);
    }
    return 0;
  });
  ASSERT_GE(writer, 0);
  RegKey key(reg::Hive::CurrentUser, kKey, reg::KEY_READ);
  int failed = 0;
  for (int i = 0; i < 300; ++i) {
    void* data = reinterpret_cast<void*>(1);
    int size = -1;
    key.readBinary(u"v", &data, &size);
    if (key.lastError != reg::ERROR_SUCCESS) {
      // Either the first read failed and nothing was touched, or the second
      // did and nothing is handed out; never a buffer it did not fill.
      ++failed;
      const bool untouched = data == reinterpret_cast<void*>(1) && size == -1;
      const bool emptied = data == nullptr && size == 0;
      EXPECT_TRUE(untouched || emptied) << "size " << size;
      continue;
    }
    ASSERT_NE(data, nullptr);
    const std::vector<uint8_t> got(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    // A successful read must hold exactly one of the two written contents, never a mix or a
    // cut-off large value.
    EXPECT_TRUE(got == small || got == large) << "size " << size;
    delete[] static_cast<char*>(data);
  }
  kill(writer, SIGKILL);
  testsupport::waitForChild(writer);
  // The failure count is only recorded, not asserted, because how many reads collide with a write
  // depends on timing.
  RecordProperty("failedReads", failed);
}

// read_binary gives true and the stored bytes for an existing value. For a missing value it gives
// false, sets error, and hands out a fresh copy of the default: four bytes for "dflt", terminator
// not included. The caller frees that copy like a real value.
TEST_F(RegKeyTest, RegKeyTReadBinaryFallsBackToTheDefault) {
  store(u"blob", reg::REG_BINARY, {9, 8});
  tql_util::reg_key_t key = tql_util::make_hkcu_key(kKey, reg::KEY_READ, true);
  char* data = nullptr;
  unsigned size = 0;
  long error = -1;
  EXPECT_TRUE(key.read_binary(u"blob", &data, &size, "dflt", &error));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(data[0], 9);
  delete[] data;
  EXPECT_FALSE(key.read_binary(u"missing", &data, &size, "dflt", &error));
  EXPECT_EQ(error, reg::ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(std::memcmp(data, "dflt", 4), 0);
  delete[] data;
}

// A read-only reg_key_t built with false as its last argument does not create the key: open fails,
// writes give ERROR_INVALID_HANDLE, and close still succeeds.
TEST_F(RegKeyTest, RegKeyTWritesCreateWithWriteAccessOnly) {
  tql_util::reg_key_t reader(reg::Hive::CurrentUser, u"Software\\T", reg::KEY_READ, false);
  EXPECT_EQ(reader.open(), reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reader.write_dword(u"x", 1), reg::ERROR_INVALID_HANDLE);
  EXPECT_EQ(reader.close(), reg::ERROR_SUCCESS);

  // With write access a write creates the key, so the reader's later open at the end succeeds.
  tql_util::reg_key_t writer = tql_util::make_hkcu_key(u"Software\\T", reg::KEY_WRITE | reg::KEY_READ, true);
  EXPECT_EQ(writer.write_dword(u"x", 3), reg::ERROR_SUCCESS);
  EXPECT_EQ(writer.write_string(u"s", u"text"), reg::ERROR_SUCCESS);
  const uint8_t bytes[] = {1};
  EXPECT_EQ(writer.write_binary(u"b", bytes, 1), reg::ERROR_SUCCESS);
  EXPECT_EQ(writer.read_dword(u"x", 0), 3u);
  EXPECT_EQ(writer.read_string(u"s", u""), u"text");
  EXPECT_TRUE(writer.delete_value(u"b"));
  EXPECT_FALSE(writer.delete_value(u"b"));
  EXPECT_EQ(reader.open(), reg::ERROR_SUCCESS);
}

// isMembershipEnabled reads EnableMembership under the machine key. It is true only for four bytes
// equal to 1, whatever the type; 2, 0, text or two bytes give false, and so does no value at all.
TEST_F(RegKeyTest, MembershipIsEnabledOnlyByFourBytesOfOne) {
  EXPECT_FALSE(tql_util::isMembershipEnabled());
  struct Case {
    uint32_t type;
    std::vector<uint8_t> bytes;
    bool enabled;
  };
  const std::vector<Case> cases = {
      {reg::REG_DWORD, {1, 0, 0, 0}, true},  {reg::REG_DWORD, {2, 0, 0, 0}, false},
      {reg::REG_DWORD, {0, 0, 0, 0}, false}, {reg::REG_SZ, {'1', 0}, false},
      {reg::REG_BINARY, {1, 0}, false},      {reg::REG_BINARY, {1, 0, 0, 0}, true},
  };
  reg::Key key;
  ASSERT_EQ(
      reg::createKey(reg::Hive::LocalMachine, u"SOFTWARE\\Zerin\\Tessarine Quillory\\7.0", reg::KEY_ALL_ACCESS, &key),
      reg::ERROR_SUCCESS);
  for (const auto& c : cases) {
    ASSERT_EQ(key.set(u"EnableMembership", c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
              reg::ERROR_SUCCESS);
    EXPECT_EQ(tql_util::isMembershipEnabled(), c.enabled);
  }
}
