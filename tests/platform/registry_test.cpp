/*
 * Exercises the registry API through its public calls: keys are created, opened, written, read,
 * enumerated and deleted in the user, machine and classes hives, and every outcome is checked as a
 * returned status code. A fresh TempWorld per test holds the hive files, so nothing carries over
 * between tests. The helpers at the top wrap createKey, set and the index-walking enumeration
 * loops, so the tests read as plain sequences of expectations. Several tests fork children or
 * start threads to show that concurrent writers lose nothing. Others change file modes or rename
 * hive files to show that each open reacts to what is on disk at that moment.
 */
#include "platform/registry.h"

#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/temp_world.h"

namespace reg = platform::registry;

namespace {

// Each test gets its own TempWorld, and hiveFile paths resolve inside it (see
// HivesAreSeparateFilesAndTheUserHiveIsPrivate), so no key or hive file survives from one test
// into the next.
class RegistryTest : public ::testing::Test {
 protected:
  testsupport::TempWorld world;
};

// Uses EXPECT_EQ rather than ASSERT_EQ because gtest's fatal assertions only work in functions
// returning void; on failure the test goes on with whatever Key createKey left, and later calls on
// it report their own codes.
reg::Key create(reg::Hive hive, const char* path, uint32_t access = reg::KEY_ALL_ACCESS) {
  reg::Key key;
  EXPECT_EQ(reg::createKey(hive, std::string_view(path), access, &key), reg::ERROR_SUCCESS) << path;
  return key;
}

// stringBytes includes the terminating nul, so "abc" becomes 8 bytes; a fatal ASSERT here only
// returns from this helper, and the calling test keeps running.
void setText(reg::Key& key, const char* name, std::u16string_view text) {
  const auto bytes = reg::stringBytes(text);
  ASSERT_EQ(key.set(std::string_view(name), reg::REG_SZ, bytes.data(), static_cast<uint32_t>(bytes.size())),
            reg::ERROR_SUCCESS);
}

// Walks indices from 0 until enumSubKey returns anything other than ERROR_SUCCESS, so an error
// partway through also ends the list without being reported.
std::vector<std::u16string> subKeys(const reg::Key& key) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (uint32_t i = 0; key.enumSubKey(i, &name) == reg::ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

// Same index walk over value names; the order is whatever enumValue yields, which
// EnumerationEndsWithNoMoreItems fixes as the order in which values were first written.
std::vector<std::u16string> valueNames(const reg::Key& key) {
  std::vector<std::u16string> names;
  std::u16string name;
  for (uint32_t i = 0; key.enumValue(i, &name) == reg::ERROR_SUCCESS; ++i) names.push_back(name);
  return names;
}

// "w<writer>_<index>", built without operator+ on a temporary, which
// GCC 12 misreports under optimisation.
std::string valueName(int writer, int index) {
  // Writer 3, index 7 gives "w3_7", unique per writer and round, so concurrent writers never share
  // a value name.
  std::string name = "w";
  name += std::to_string(writer);
  name += '_';
  name += std::to_string(index);
  return name;
}

}  // namespace

// Lookups ignore case, but enumeration returns each name as first written, and createKey with
// another spelling reports the key as already there.
TEST_F(RegistryTest, KeyAndValueNamesCompareWithoutCaseAndKeepTheirSpelling) {
  reg::Key key = create(reg::Hive::CurrentUser, "Software\\Zerin\\Tessarine Quillory\\7.0");
  setText(key, "Locale", u"de_de");
  key.close();

  reg::Key again;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("SOFTWARE\\zerin\\TESSARINE quillory\\7.0"),
                         reg::KEY_READ, &again),
            reg::ERROR_SUCCESS);
  reg::Value value;
  ASSERT_EQ(again.read(std::string_view("LOCALE"), &value), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::textOf(value.data), u"de_de");
  // Enumeration shows the stored spelling "Locale", not the "LOCALE" used for the read.
  EXPECT_EQ(valueNames(again), std::vector<std::u16string>{u"Locale"});

  reg::Key root;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("software"), reg::KEY_READ, &root),
            reg::ERROR_SUCCESS);
  // The fresh hive has a single child under Software, and it is listed as "Zerin", the spelling
  // used when it was created, not the "zerin" used to open it.
  EXPECT_EQ(subKeys(root), std::vector<std::u16string>{u"Zerin"});

  // Creating with another spelling opens the existing key.
  bool created = true;
  reg::Key same;
  // created starts true, so a false afterwards proves the call set it and found the key already
  // present.
  ASSERT_EQ(reg::createKey(reg::Hive::CurrentUser, std::string_view("software\\ZERIN"), reg::KEY_READ, &same, &created),
            reg::ERROR_SUCCESS);
  EXPECT_FALSE(created);
}

TEST_F(RegistryTest, NonAsciiNamesFoldTheirCaseToo) {
  // Case folding covers letters outside ASCII as well: Ö matches ö and Ä matches ä, while A and Ä
  // stay distinct names.
  reg::Key key = create(reg::Hive::CurrentUser, "Test\\Größe");
  setText(key, "Ärger", u"x");
  reg::Key other;
  // openKey and query also accept UTF-16 names directly; the other tests pass UTF-8 string_views.
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, u"TEST\\GRÖßE", reg::KEY_READ, &other), reg::ERROR_SUCCESS);
  uint32_t size = 0;
  // Null type and data pointers ask only for the size; "x" plus its nul is 2 UTF-16 units, which
  // gives 4 bytes.
  EXPECT_EQ(other.query(u"äRGER", nullptr, nullptr, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(size, 4u);
  // Unrelated letters stay apart.
  EXPECT_EQ(other.query(u"Arger", nullptr, nullptr, &size), reg::ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, ValuesKeepTheirTypeAndRawBytes) {
  // Some cases are deliberately malformed: a REG_SZ with no terminator, a two-byte DWORD and an
  // unknown type number. Together they show that set stores the type and bytes exactly as given
  // and read returns them unchanged.
  struct Case {
    const char* name;
    uint32_t type;
    std::vector<uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"text", reg::REG_SZ, reg::stringBytes(u"abc")},
      {"text without nul", reg::REG_SZ, {'a', 0, 'b', 0}},
      {"empty text", reg::REG_SZ, {}},
      {"dword", reg::REG_DWORD, reg::dwordBytes(0xFFFFFFFFu)},
      {"short dword", reg::REG_DWORD, {1, 2}},
      {"binary", reg::REG_BINARY, {0, 1, 2, 0, 255}},
      {"empty binary", reg::REG_BINARY, {}},
      {"multi", reg::REG_MULTI_SZ, reg::stringBytes(std::u16string(u"a\0b\0", 4))},
      {"odd type", 0x12345, {9}},
  };
  reg::Key key = create(reg::Hive::CurrentUser, "Types");
  for (const auto& c : cases) {
    ASSERT_EQ(key.set(std::string_view(c.name), c.type, c.bytes.data(), static_cast<uint32_t>(c.bytes.size())),
              reg::ERROR_SUCCESS)
        << c.name;
  }
  for (const auto& c : cases) {
    reg::Value value;
    ASSERT_EQ(key.read(std::string_view(c.name), &value), reg::ERROR_SUCCESS) << c.name;
    EXPECT_EQ(value.type, c.type) << c.name;
    EXPECT_EQ(value.data, c.bytes) << c.name;
  }
  // Three UTF-16 units plus the nul added by stringBytes make 4 units, which is 8 bytes.
  EXPECT_EQ(reg::stringBytes(u"abc").size(), 8u);
}

// A null buffer asks for the needed size. A buffer that is too small gets ERROR_MORE_DATA, with
// size set to what is needed. A large enough buffer gets the data, with size lowered to the stored
// length.
TEST_F(RegistryTest, QueryFollowsTheSizeProtocol) {
  reg::Key key = create(reg::Hive::CurrentUser, "Sizes");
  setText(key, "v", u"hello");  // 12 bytes

  uint32_t type = 0;
  uint32_t size = 0;
  // "hello" is 5 units plus a nul, 6 × 2 = 12 bytes, returned with the type and without copying
  // any data.
  EXPECT_EQ(key.query(u"v", &type, nullptr, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(type, reg::REG_SZ);

  // The 4-byte buffer is pre-filled with 0xAA, and the call is expected to answer ERROR_MORE_DATA
  // and raise size to the 12 bytes it needs.
  uint8_t small[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  size = sizeof small;
  EXPECT_EQ(key.query(u"v", &type, small, &size), reg::ERROR_MORE_DATA);
  EXPECT_EQ(size, 12u);

  uint8_t exact[12] = {};
  size = sizeof exact;
  EXPECT_EQ(key.query(u"v", nullptr, exact, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(std::memcmp(exact, reg::stringBytes(u"hello").data(), 12), 0);

  uint8_t big[64] = {};
  size = sizeof big;
  // Size comes in as 64 and goes out as 12, the length actually stored.
  EXPECT_EQ(key.query(u"v", nullptr, big, &size), reg::ERROR_SUCCESS);
  EXPECT_EQ(size, 12u);

  // A data buffer with no size pointer is rejected, because the call then has no buffer length to
  // check against.
  EXPECT_EQ(key.query(u"v", nullptr, big, nullptr), reg::ERROR_INVALID_PARAMETER);
  EXPECT_EQ(key.query(u"missing", &type, nullptr, &size), reg::ERROR_FILE_NOT_FOUND);
}

// Each kind of failure has its own code. A Key left closed by a failed open answers
// ERROR_INVALID_HANDLE. A KEY_READ handle refuses writes with ERROR_ACCESS_DENIED. A handle whose
// key was deleted elsewhere answers ERROR_KEY_DELETED.
TEST_F(RegistryTest, ResultCodesOfFailures) {
  reg::Key missing;
  EXPECT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("No\\Such"), reg::KEY_READ, &missing),
            reg::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing.isOpen());
  uint32_t size = 0;
  EXPECT_EQ(missing.query(u"x", nullptr, nullptr, &size), reg::ERROR_INVALID_HANDLE);
  EXPECT_EQ(missing.close(), reg::ERROR_INVALID_HANDLE);

  reg::Key writable = create(reg::Hive::CurrentUser, "Codes\\Child\\Grandchild");
  writable.close();
  reg::Key readOnly;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Codes"), reg::KEY_READ, &readOnly),
            reg::ERROR_SUCCESS);
  const uint8_t byte = 1;
  EXPECT_EQ(readOnly.set(std::string_view("v"), reg::REG_BINARY, &byte, 1), reg::ERROR_ACCESS_DENIED);
  EXPECT_EQ(readOnly.deleteValue(std::string_view("v")), reg::ERROR_ACCESS_DENIED);

  reg::Key codes = create(reg::Hive::CurrentUser, "Codes");
  EXPECT_EQ(codes.deleteValue(std::string_view("never set")), reg::ERROR_FILE_NOT_FOUND);
  // deleteSubKey does not delete recursively: a key that still has a sub-key is refused with
  // ERROR_ACCESS_DENIED.
  EXPECT_EQ(codes.deleteSubKey(std::string_view("Child")), reg::ERROR_ACCESS_DENIED) << "has a sub-key";
  EXPECT_EQ(codes.deleteSubKey(std::string_view("Nothing")), reg::ERROR_FILE_NOT_FOUND);

  // A handle on a key deleted meanwhile reports it.
  reg::Key grandchild;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Codes\\Child\\Grandchild"), reg::KEY_ALL_ACCESS,
                         &grandchild),
            reg::ERROR_SUCCESS);
  // A relative multi-level path in either case deletes Grandchild from Codes, while the grandchild
  // handle opened above is still held.
  EXPECT_EQ(codes.deleteSubKey(std::string_view("child\\grandchild")), reg::ERROR_SUCCESS);
  EXPECT_EQ(grandchild.set(std::string_view("v"), reg::REG_BINARY, &byte, 1), reg::ERROR_KEY_DELETED);
  // With Grandchild gone, Child has no sub-keys left, so this delete succeeds and Codes is left
  // empty.
  EXPECT_EQ(codes.deleteSubKey(std::string_view("Child")), reg::ERROR_SUCCESS);
  EXPECT_EQ(subKeys(codes), std::vector<std::u16string>{});
}

// Sub-keys enumerate in name order ignoring case (Alpha, beta, gamma), while values enumerate in
// the order they were first written (z, a, M).
TEST_F(RegistryTest, EnumerationEndsWithNoMoreItems) {
  reg::Key key = create(reg::Hive::CurrentUser, "Enum");
  for (const char* sub : {"beta", "Alpha", "gamma"})
    create(reg::Hive::CurrentUser, (std::string("Enum\\") + sub).c_str());
  for (const char* name : {"z", "a", "M"}) setText(key, name, u"1");
  setText(key, "Z", u"2");  // overwriting keeps the value's place and spelling

  EXPECT_EQ(subKeys(key), (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
  EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"z", u"a", u"M"}));

  std::u16string name;
  reg::Value value;
  // Index 0 is still "z", and it now holds the "2" written through the name "Z".
  EXPECT_EQ(key.enumValue(0, &name, &value), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::textOf(value.data), u"2");
  EXPECT_EQ(key.enumSubKey(3, &name), reg::ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(key.enumValue(3, &name), reg::ERROR_NO_MORE_ITEMS);
  // Any index at or beyond the count, however large, gives ERROR_NO_MORE_ITEMS rather than an
  // error about the index.
  EXPECT_EQ(key.enumValue(1000, &name), reg::ERROR_NO_MORE_ITEMS);

  // Deleting "a" through the spelling "A" closes the gap, and the remaining values keep their
  // relative order.
  ASSERT_EQ(key.deleteValue(std::string_view("A")), reg::ERROR_SUCCESS);
  EXPECT_EQ(valueNames(key), (std::vector<std::u16string>{u"z", u"M"}));
}

// createSubKey makes every missing level of a relative path in one call and reports created as
// true. A base opened with KEY_READ may still open existing sub-keys but may not create new ones.
TEST_F(RegistryTest, SubKeysOpenAndCreateRelativeToAKey) {
  reg::Key base = create(reg::Hive::CurrentUser, "Base");
  reg::Key child;
  bool created = false;
  ASSERT_EQ(base.createSubKey(std::string_view("a\\b"), reg::KEY_WRITE, &child, &created), reg::ERROR_SUCCESS);
  EXPECT_TRUE(created);
  setText(child, "v", u"deep");

  reg::Key opened;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("base\\A\\B"), reg::KEY_READ, &opened),
            reg::ERROR_SUCCESS);
  reg::Value value;
  ASSERT_EQ(opened.read(std::string_view("V"), &value), reg::ERROR_SUCCESS);
  EXPECT_EQ(reg::textOf(value.data), u"deep");

  reg::Key readOnlyBase;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Base"), reg::KEY_READ, &readOnlyBase),
            reg::ERROR_SUCCESS);
  reg::Key denied;
  EXPECT_EQ(readOnlyBase.createSubKey(std::string_view("new"), reg::KEY_WRITE, &denied), reg::ERROR_ACCESS_DENIED);
  // Opening is allowed even though this base was opened only for reading.
  EXPECT_EQ(readOnlyBase.openSubKey(std::string_view("A"), reg::KEY_READ, &opened), reg::ERROR_SUCCESS);
}

// Each hive is its own file and keys never cross between them, except that ClassesRoot keys also
// appear under LocalMachine's Software\Classes, found here with a different case.
TEST_F(RegistryTest, HivesAreSeparateFilesAndTheUserHiveIsPrivate) {
  create(reg::Hive::CurrentUser, "Only\\User");
  reg::Key machineKey = create(reg::Hive::LocalMachine, "Only\\Machine");
  reg::Key classes = create(reg::Hive::ClassesRoot, ".jpg");

  reg::Key probe;
  EXPECT_EQ(reg::openKey(reg::Hive::LocalMachine, std::string_view("Only\\User"), reg::KEY_READ, &probe),
            reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Only\\Machine"), reg::KEY_READ, &probe),
            reg::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(reg::openKey(reg::Hive::LocalMachine, std::string_view("Software\\Classes\\.JPG"), reg::KEY_READ, &probe),
            reg::ERROR_SUCCESS);

  EXPECT_EQ(reg::hiveFile(reg::Hive::CurrentUser), world.path("config/zerin/registry/user.sqlite"));
  EXPECT_EQ(reg::hiveFile(reg::Hive::LocalMachine), world.path("machine/var/lib/zerin/registry/machine.sqlite"));
  // The user hive's folder must be 0700 and its file 0600, so only the owning user can read or
  // change per-user settings.
  struct stat st {};
  ASSERT_EQ(stat(world.path("config/zerin/registry").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(reg::hiveFile(reg::Hive::CurrentUser).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An open for reading in a hive whose file does not exist fails with ERROR_FILE_NOT_FOUND and
// leaves no hive file behind, even for the empty root path.
TEST_F(RegistryTest, ReadingAMissingHiveCreatesNothing) {
  reg::Key key;
  EXPECT_EQ(reg::openKey(reg::Hive::LocalMachine, std::string_view(""), reg::KEY_READ, &key),
            reg::ERROR_FILE_NOT_FOUND);
  struct stat st {};
  EXPECT_NE(stat(reg::hiveFile(reg::Hive::LocalMachine).c_str(), &st), 0);
}

// The hive file holds plain text instead of a database, so both open and create must answer
// ERROR_BADDB; an exception escaping either call would fail the test.
TEST_F(RegistryTest, ADamagedHiveFileAnswersWithACodeAndNeverThrows) {
  ASSERT_TRUE(platform::paths::makeFolders(world.path("config/zerin/registry"), 0700));
  std::ofstream(reg::hiveFile(reg::Hive::CurrentUser)) << "this is not a database, just some words to fill a page";
  reg::Key key;
  EXPECT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Any"), reg::KEY_READ, &key), reg::ERROR_BADDB);
  EXPECT_EQ(reg::createKey(reg::Hive::CurrentUser, std::string_view("Any"), reg::KEY_WRITE, &key), reg::ERROR_BADDB);
  // Neither failed call leaves the Key open.
  EXPECT_FALSE(key.isOpen());
}

TEST_F(RegistryTest, AMachineHiveThatCannotBeWrittenOpensForReadingOnly) {
  reg::Key setup = create(reg::Hive::LocalMachine, "SOFTWARE\\Zerin");
  setText(setup, "Locale", u"fr_fr");
  setup.close();

  // Root ignores file modes, so the check runs as an unprivileged user then.
  const bool root = geteuid() == 0;
  // The world root is opened to 0755 so the unprivileged child can still reach the hive files
  // below it.
  chmod(world.root().c_str(), 0755);
  // When the test is not run as root it makes the hive folder read-only directly; run as root, the
  // child drops privileges instead.
  if (!root) chmod(world.path("machine/var/lib/zerin/registry").c_str(), 0555);

  // The child's return value is its exit status, and each step returns its own number from 10 to
  // 16, so a non-zero code names the check that broke.
  const int code = testsupport::runInChild([root]() -> int {
    if (root && !testsupport::becomeNobody()) return 10;
    reg::Key key;
    if (reg::openKey(reg::Hive::LocalMachine, std::string_view("software\\zerin"), reg::KEY_READ, &key) != 0) return 11;
    reg::Value value;
    if (key.read(std::string_view("locale"), &value) != 0 || reg::textOf(value.data) != u"fr_fr") return 12;
    const uint8_t byte = 0;
    if (key.set(std::string_view("x"), reg::REG_BINARY, &byte, 1) != reg::ERROR_ACCESS_DENIED) return 13;
    reg::Key writable;
    // Asking for full access to an existing key fails outright with ERROR_ACCESS_DENIED; it is not
    // quietly downgraded to read access.
    if (reg::openKey(reg::Hive::LocalMachine, std::string_view("software\\zerin"), reg::KEY_ALL_ACCESS, &writable) !=
        reg::ERROR_ACCESS_DENIED) {
      return 14;
    }
    if (reg::createKey(reg::Hive::LocalMachine, std::string_view("software\\zerin\\new"), reg::KEY_ALL_ACCESS,
                       &writable) != reg::ERROR_ACCESS_DENIED) {
      return 15;
    }
    // Creating an existing key for reading only opens it.
    if (reg::createKey(reg::Hive::LocalMachine, std::string_view("software\\zerin"), reg::KEY_READ, &writable) != 0) {
      return 16;
    }
    return 0;
  });
  // The folder's mode is restored whatever the child returned.
  chmod(world.path("machine/var/lib/zerin/registry").c_str(), 0755);
  EXPECT_EQ(code, 0);
}

// Four processes each write 40 uniquely named DWORDs and overwrite a shared 200-unit text,
// re-creating the same three-level key path every round. Afterwards all their values must be
// present, and the shared text must come whole from a single writer.
TEST_F(RegistryTest, ProcessesWritingTheSameHiveAtOnceLoseNothing) {
  constexpr int kWriters = 4;
  constexpr int kValuesEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = testsupport::forkChild([&, w] {
      int failures = 0;
      for (int i = 0; i < kValuesEach; ++i) {
        // Every writer creates the same keys and writes into a shared one.
        reg::Key shared;
        if (reg::createKey(reg::Hive::CurrentUser, std::string_view("Shared\\Deep\\Key"), reg::KEY_ALL_ACCESS,
                           &shared) != 0) {
          ++failures;
          continue;
        }
        const std::string name = valueName(w, i);
        const auto bytes = reg::dwordBytes(static_cast<uint32_t>(w * 1000 + i));
        if (shared.set(std::string_view(name), reg::REG_DWORD, bytes.data(), 4) != 0) ++failures;
        // Writer w's text is 200 copies of the letter 'a' + w, so a mix of two writers would show
        // up as two different letters.
        const auto text = reg::stringBytes(std::u16string(200, static_cast<char16_t>(u'a' + w)));
        if (shared.set(std::string_view("last"), reg::REG_SZ, text.data(), static_cast<uint32_t>(text.size())) != 0) {
          ++failures;
        }
      }
      // The child's return value becomes its exit status, which the parent checks with WIFEXITED
      // and WEXITSTATUS.
      return failures == 0 ? 0 : 1;
    });
    ASSERT_GE(pid, 0);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    const int status = testsupport::waitForChild(pid);
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  reg::Key shared;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Shared\\Deep\\Key"), reg::KEY_READ, &shared),
            reg::ERROR_SUCCESS);
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kValuesEach; ++i) {
      reg::Value value;
      const std::string name = valueName(w, i);
      ASSERT_EQ(shared.read(std::string_view(name), &value), reg::ERROR_SUCCESS) << name;
      EXPECT_EQ(value.data, reg::dwordBytes(static_cast<uint32_t>(w * 1000 + i)));
    }
  }
  // The value all of them overwrote is one writer's whole text, never a mix.
  reg::Value last;
  ASSERT_EQ(shared.read(std::string_view("last"), &last), reg::ERROR_SUCCESS);
  const std::u16string text = reg::textOf(last.data);
  ASSERT_EQ(text.size(), 200u);
  EXPECT_EQ(text, std::u16string(200, text[0]));
  // 4 writers × 40 values each, plus "last", gives 161 names.
  EXPECT_EQ(valueNames(shared).size(), static_cast<size_t>(kWriters * kValuesEach + 1));
  reg::Key parent;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Shared"), reg::KEY_READ, &parent),
            reg::ERROR_SUCCESS);
  // Concurrent creation of Shared\Deep\Key must leave exactly one "Deep", not one per writer.
  EXPECT_EQ(subKeys(parent), std::vector<std::u16string>{u"Deep"});
}

// Keys closed and opened again reuse what the process already has open of
// a hive; none of that may show: keys of both hives opened, written, read
// and closed from several threads at once, many more than are ever kept,
// lose nothing and read only their own values.
TEST_F(RegistryTest, KeysOfSeveralThreadsAtOnceLoseNothing) {
  // Even-numbered threads use the user hive and odd-numbered threads the machine hive, so each
  // hive receives 4 threads × 30 rounds = 120 values.
  constexpr int kThreads = 8;
  constexpr int kRounds = 30;
  std::vector<std::thread> threads;
  // Each counter is written only by its own thread and read after join, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      const reg::Hive hive = t % 2 == 0 ? reg::Hive::CurrentUser : reg::Hive::LocalMachine;
      for (int i = 0; i < kRounds; ++i) {
        reg::Key key;
        if (reg::createKey(hive, std::string_view("Threads\\Shared"), reg::KEY_ALL_ACCESS, &key) != 0) {
          ++failures[t];
          continue;
        }
        const auto bytes = reg::dwordBytes(static_cast<uint32_t>(t * 1000 + i));
        if (key.set(std::string_view(valueName(t, i)), reg::REG_DWORD, bytes.data(), 4) != 0) ++failures[t];
        // A second key open at the same time, for reading.
        reg::Key reader;
        reg::Value value;
        // The reader opens the key with a lowercase spelling through a second handle and must see
        // exactly the bytes just written by this thread.
        if (reg::openKey(hive, std::string_view("threads\\shared"), reg::KEY_READ, &reader) != 0 ||
            reader.read(std::string_view(valueName(t, i)), &value) != 0 || value.data != bytes) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  for (const reg::Hive hive : {reg::Hive::CurrentUser, reg::Hive::LocalMachine}) {
    reg::Key key;
    ASSERT_EQ(reg::openKey(hive, std::string_view("Threads\\Shared"), reg::KEY_READ, &key), reg::ERROR_SUCCESS);
    EXPECT_EQ(valueNames(key).size(), static_cast<size_t>(kThreads / 2 * kRounds));
  }
}

// A hive file removed, replaced or put back between two opens is read as
// it stands at the second open, never as the file the process had open.
TEST_F(RegistryTest, AHiveReplacedBetweenOpensIsReadAsItStandsNow) {
  // The path is taken once, and the renames below move the file at that path away and back.
  const std::string file = reg::hiveFile(reg::Hive::CurrentUser);
  reg::Key first = create(reg::Hive::CurrentUser, "Software\\First");
  setText(first, "Which", u"first");
  first.close();

  auto read = [](const char* path) {
    reg::Key key;
    reg::Value value;
    if (reg::openKey(reg::Hive::CurrentUser, std::string_view(path), reg::KEY_READ, &key) != reg::ERROR_SUCCESS ||
        key.read(std::string_view("Which"), &value) != reg::ERROR_SUCCESS) {
      return std::u16string(u"<none>");
    }
    return reg::textOf(value.data);
  };
  ASSERT_EQ(read("Software\\First"), u"first");

  // Moved away: the path names no hive now.
  ASSERT_EQ(std::rename(file.c_str(), (file + ".away").c_str()), 0);
  // With the file renamed away, a read open finds nothing instead of serving keys from the file
  // that was open before.
  EXPECT_EQ(read("Software\\First"), u"<none>");

  // Another hive made in its place.
  reg::Key second = create(reg::Hive::CurrentUser, "Software\\Second");
  setText(second, "Which", u"second");
  second.close();
  // The new file made by create holds only Second; First lived in the file that was moved away.
  EXPECT_EQ(read("Software\\First"), u"<none>");
  EXPECT_EQ(read("Software\\Second"), u"second");

  // The first put back over it.
  ASSERT_EQ(std::rename((file + ".away").c_str(), file.c_str()), 0);
  // Once the first file is renamed back, its key reads again and Second disappears, and a later
  // write lands in this restored file.
  EXPECT_EQ(read("Software\\First"), u"first");
  EXPECT_EQ(read("Software\\Second"), u"<none>");
  reg::Key writable = create(reg::Hive::CurrentUser, "Software\\First");
  setText(writable, "Which", u"written after");
  writable.close();
  EXPECT_EQ(read("Software\\First"), u"written after");
}

// A child forked after the parent used the hives opens its own: it reads
// and writes them, and the parent then reads what the child wrote.
TEST_F(RegistryTest, AChildForkedAfterTheParentUsedTheHivesUsesThemToo) {
  // Both hives are used and closed in the parent before the fork, so the child starts after the
  // parent has already touched them.
  reg::Key parentKey = create(reg::Hive::CurrentUser, "Software\\Family");
  setText(parentKey, "Parent", u"p");
  parentKey.close();
  reg::Key machineKey = create(reg::Hive::LocalMachine, "Software\\Family");
  machineKey.close();

  const int code = testsupport::runInChild([]() -> int {
    for (int i = 0; i < 20; ++i) {
      reg::Key key;
      if (reg::createKey(reg::Hive::CurrentUser, std::string_view("Software\\Family"), reg::KEY_ALL_ACCESS, &key) !=
          0) {
        return 1;
      }
      reg::Value value;
      // The child must see the parent's value on every round, not just the first.
      if (key.read(std::string_view("Parent"), &value) != 0 || reg::textOf(value.data) != u"p") return 2;
      const auto bytes = reg::dwordBytes(static_cast<uint32_t>(i));
      if (key.set(std::string_view(valueName(9, i)), reg::REG_DWORD, bytes.data(), 4) != 0) return 3;
    }
    return 0;
  });
  ASSERT_EQ(code, 0);
  reg::Key key;
  ASSERT_EQ(reg::openKey(reg::Hive::CurrentUser, std::string_view("Software\\Family"), reg::KEY_READ, &key),
            reg::ERROR_SUCCESS);
  // One value from the parent plus 20 from the child (w9_0 to w9_19) gives 21.
  EXPECT_EQ(valueNames(key).size(), 21u);
}

// A hive file that can no longer be written refuses writing keys from then
// on, as it would to a process that opened it only now.
TEST_F(RegistryTest, AHiveFileMadeReadOnlyRefusesWritingAtTheNextOpen) {
  reg::Key setup = create(reg::Hive::LocalMachine, "Software\\Modes");
  setup.close();
  const std::string file = reg::hiveFile(reg::Hive::LocalMachine);
  // Root ignores file modes, so the check runs as an unprivileged user that
  // owns the hive then.
  const bool root = geteuid() == 0;
  chmod(world.root().c_str(), 0755);
  if (root) {
    // When run as root, the hive folder and file are handed to a fixed non-root id, so that the
    // child after becomeNobody owns the file and may chmod it.
    ASSERT_EQ(chown(world.path("machine/var/lib/zerin/registry").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  const int code = testsupport::runInChild([root, file]() -> int {
    if (root && !testsupport::becomeNobody()) return 10;
    reg::Key key;
    // The first full-access open happens while the file is still writable; closing the key before
    // chmod makes the next open a fresh one.
    if (reg::createKey(reg::Hive::LocalMachine, std::string_view("Software\\Modes"), reg::KEY_ALL_ACCESS, &key) != 0) {
      return 11;
    }
    key.close();
    // 0444 takes write permission away from everyone, including the owner.
    if (chmod(file.c_str(), 0444) != 0) return 12;
    if (reg::openKey(reg::Hive::LocalMachine, std::string_view("Software\\Modes"), reg::KEY_ALL_ACCESS, &key) !=
        reg::ERROR_ACCESS_DENIED) {
      return 13;
    }
    if (reg::openKey(reg::Hive::LocalMachine, std::string_view("Software\\Modes"), reg::KEY_READ, &key) != 0) return 14;
    return 0;
  });
  // The parent puts write permission back whatever the child returned.
  chmod(file.c_str(), 0644);
  EXPECT_EQ(code, 0);
}

// Conversion never fails on bad input: a lone lead byte becomes one U+FFFD, while an overlong or
// surrogate encoding becomes one U+FFFD per byte, and valid sequences, including four-byte ones,
// become surrogate pairs as needed.
TEST(RegistryText, Utf8NamesConvertToUtf16) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const std::vector<Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9", u"\u00E9"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC3", u"\uFFFD"},
      {"a\xFF"
       "b",
       u"a\uFFFDb"},
      // Names decode by the code-page rule: one U+FFFD per maximal
      // ill-formed subsequence.
      {"\xC0\x80", u"\uFFFD\uFFFD"},
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(reg::utf16FromUtf8(c.utf8), c.utf16) << c.utf8;
}
