// The application record and the in-memory list of records.
#include <functional>

#include "vorteltalk/connectors/connector_fixture.h"

namespace conntest {
namespace {

// Pins every default of a freshly constructed record, so any change to the record's constructor
// shows up here: version 2.0, extension "exe", authentication and digest on, the three flags off,
// process id zero, and specifier and path empty.
TEST(AppInfoTest, StartsWithTheDocumentedDefaults) {
  const VTConnectorAppInfo record;
  EXPECT_EQ(record.vortelTalkVersion, 2.0);
  EXPECT_EQ(str(record.executableExtension), "exe");
  EXPECT_TRUE(record.messageAuthentication);
  EXPECT_TRUE(record.messageDigest);
  EXPECT_FALSE(record.allowMultipleInstances);
  EXPECT_FALSE(record.isShellTool);
  EXPECT_FALSE(record.supportsQRTK);
  EXPECT_EQ(record.processId, 0u);
  EXPECT_TRUE(record.specifier.isEmpty());
  EXPECT_TRUE(record.path.isEmpty());
}

TEST(AppInfoTest, EqualityCoversEveryFieldButTheProcessId) {
  const VTConnectorAppInfo base = app("app-1.0", "/opt/app");
  // Each entry alters exactly one field of a copy of base, and the label names that field in a
  // failure message. A field that equals() stops comparing would fail only its own row.
  const std::vector<std::pair<const char*, std::function<void(VTConnectorAppInfo&)>>> changes = {
      {"specifier", [](VTConnectorAppInfo& r) { r.specifier = "app-2.0"; }},
      {"path", [](VTConnectorAppInfo& r) { r.path = "/opt/other"; }},
      {"window class", [](VTConnectorAppInfo& r) { r.windowClassName = "W"; }},
      {"bundle", [](VTConnectorAppInfo& r) { r.bundleIdentifier = "b"; }},
      {"display name", [](VTConnectorAppInfo& r) { r.displayName = "App"; }},
      {"version", [](VTConnectorAppInfo& r) { r.vortelTalkVersion = 2.5; }},
      {"multiple", [](VTConnectorAppInfo& r) { r.allowMultipleInstances = true; }},
      {"shell tool", [](VTConnectorAppInfo& r) { r.isShellTool = true; }},
      {"qrtk", [](VTConnectorAppInfo& r) { r.supportsQRTK = true; }},
      {"authentication", [](VTConnectorAppInfo& r) { r.messageAuthentication = false; }},
      {"digest", [](VTConnectorAppInfo& r) { r.messageDigest = false; }},
      {"base name", [](VTConnectorAppInfo& r) { r.executableBasename = "app"; }},
      {"extension", [](VTConnectorAppInfo& r) { r.executableExtension = "bin"; }},
      {"dictionary", [](VTConnectorAppInfo& r) { r.vxmDictionary = "d"; }},
      {"developer path", [](VTConnectorAppInfo& r) { r.developerInstallPath = "/dev"; }},
      {"redirect", [](VTConnectorAppInfo& r) { r.redirectTo = "x-1.0"; }},
  };
  // A fresh copy per entry keeps the changes from piling up, so each check differs from base in
  // one field only.
  for (const auto& [what, change] : changes) {
    VTConnectorAppInfo other(base);
    change(other);
    EXPECT_FALSE(base.equals(other)) << what;
  }
  // The process id is the one field equals() ignores, so a running instance still matches its
  // stored record.
  VTConnectorAppInfo running(base);
  running.processId = 77;
  EXPECT_TRUE(base.equals(running));
}

class AppInfoListTest : public ConnectorTest {
 protected:
  // Every filled record gets the same path "/opt/x", so lookups here are told apart only by
  // specifier.
  void fill(std::initializer_list<const char*> specifiers) {
    for (const char* s : specifiers) list_.addIfAbsent(new VTConnectorAppInfo(app(s, "/opt/x")));
  }
  VTConnectorAppInfoList list_;
};

// find tries the asked text exactly first, then the text lower-cased and without its "_N"
// instance. For example, "tool_3-2.0" matches record 1 exactly, but "tool_4-2.0" has no exact
// match and falls back to "tool-2.0" at index 2. A miss gives null and index -1.
TEST_F(AppInfoListTest, FindsTheExactTextFirstThenTheTextWithoutInstanceInLowerCase) {
  fill({"app-1.0", "tool_3-2.0", "tool-2.0"});
  struct Case {
    const char* asked;
    const char* found;  // null: none
    int index;
  };
  const Case cases[] = {
      {"app-1.0", "app-1.0", 0},        {"app_2-1.0", "app-1.0", 0},  // no record of that instance
      {"APP-1.0", "app-1.0", 0},                                      // lower-cased
      {"tool_3-2.0", "tool_3-2.0", 1},  {"tool_4-2.0", "tool-2.0", 2}, {"app-2.0", nullptr, -1}, {"", nullptr, -1},
      {"not a specifier", nullptr, -1},
  };
  for (const Case& c : cases) {
    // Starting at 99 proves find writes the index on a miss as well, where it sets -1.
    int index = 99;
    const VTConnectorAppInfo* record = list_.find(c.asked, &index);
    EXPECT_EQ(index, c.index) << c.asked;
    if (c.found == nullptr) {
      EXPECT_EQ(record, nullptr) << c.asked;
    } else {
      ASSERT_NE(record, nullptr) << c.asked;
      EXPECT_EQ(str(record->specifier), c.found) << c.asked;
    }
  }
  // findCopy goes through the same fallback: "app_9-1.0" lands on "app-1.0".
  VTConnectorAppInfo copy;
  EXPECT_TRUE(list_.findCopy("app_9-1.0", copy));
  EXPECT_EQ(str(copy.specifier), "app-1.0");
  EXPECT_FALSE(list_.findCopy("nothing", copy));
}

TEST_F(AppInfoListTest, CopyAtRefusesAnIndexOutsideTheList) {
  fill({"app-1.0", "tool-2.0"});
  // The sentinel specifier proves a refused copy leaves out untouched. Only indexes 0 to count-1
  // are accepted, and negatives are refused too.
  VTConnectorAppInfo out = app("untouched");
  for (const int index : {-1, 2, 1000, -1000}) {
    EXPECT_FALSE(list_.copyAt(index, out)) << index;
    EXPECT_EQ(str(out.specifier), "untouched");
  }
  EXPECT_TRUE(list_.copyAt(1, out));
  EXPECT_EQ(str(out.specifier), "tool-2.0");
}

// Duplicates are judged by equals(), so a record differing only in process id is refused, while a
// different path makes a second record under the same specifier. A null pointer gives false.
TEST_F(AppInfoListTest, AddsOnlyRecordsThatAreNotThereYet) {
  EXPECT_TRUE(list_.addIfAbsent(new VTConnectorAppInfo(app("app-1.0", "/a"))));
  VTConnectorAppInfo running = app("app-1.0", "/a");
  running.processId = 5;
  EXPECT_FALSE(list_.addIfAbsent(new VTConnectorAppInfo(running))) << "equal but for the process id";
  EXPECT_TRUE(list_.addIfAbsent(new VTConnectorAppInfo(app("app-1.0", "/b")))) << "another path is another record";
  EXPECT_EQ(list_.count(), 2);
  EXPECT_TRUE(list_.contains(app("app-1.0", "/b")));
  EXPECT_FALSE(list_.addIfAbsent(nullptr));
}

// Unlike find, update does not fall back from "app_2-1.0" to "app-1.0". It appends a new record,
// leaving the first record's specifier and path as they were.
TEST_F(AppInfoListTest, UpdateWritesOntoTheRecordOfExactlyThatSpecifier) {
  fill({"app-1.0"});
  // The fields of another instance must neither land on "app-1.0" nor
  // rename it.
  EXPECT_TRUE(list_.update(app("app_2-1.0", "/other")));
  ASSERT_EQ(list_.count(), 2);
  VTConnectorAppInfo first;
  ASSERT_TRUE(list_.copyAt(0, first));
  EXPECT_EQ(str(first.specifier), "app-1.0");
  EXPECT_EQ(str(first.path), "/opt/x");

  VTConnectorAppInfo changed = app("app-1.0", "/new");
  // An exact specifier match rewrites the stored record in place, so the count stays at 2.
  EXPECT_TRUE(list_.update(changed));
  ASSERT_TRUE(list_.copyAt(0, first));
  EXPECT_EQ(str(first.path), "/new");
  EXPECT_EQ(list_.count(), 2);

  // An empty specifier is refused and nothing is appended.
  EXPECT_FALSE(list_.update(app("")));
  EXPECT_EQ(list_.count(), 2);
}

// update remembers the record it last touched. After that record is removed, the next update must
// append a fresh one, which the count of 1 confirms.
TEST_F(AppInfoListTest, RemoveForgetsTheLastTouchedRecord) {
  EXPECT_TRUE(list_.update(app("app-1.0", "/a")));  // now the last touched
  EXPECT_TRUE(list_.remove(app("app-1.0", "/a")));
  EXPECT_FALSE(list_.remove(app("app-1.0", "/a")));
  EXPECT_EQ(list_.count(), 0);
  // Must append, not write into the removed record.
  EXPECT_TRUE(list_.update(app("app-1.0", "/b")));
  EXPECT_EQ(list_.count(), 1);
}

TEST_F(AppInfoListTest, LookupsFollowAdditionsAndRemovals) {
  fill({"app-1.0", "tool-2.0", "app-2.0", "app_3-1.0"});
  // Five records now exist; the second "app-1.0" sits at index 4 with path "/second".
  EXPECT_TRUE(list_.addIfAbsent(new VTConnectorAppInfo(app("app-1.0", "/second"))));
  auto specifiers = [](const std::vector<QoString>& texts) {
    std::vector<std::string> out;
    for (const QoString& t : texts) out.push_back(str(t));
    return out;
  };
  // specifiersNamed collects, in list order, every specifier whose name part is "app", whatever
  // its instance or version, and duplicates are kept.
  EXPECT_EQ(specifiers(list_.specifiersNamed("app")),
            (std::vector<std::string>{"app-1.0", "app-2.0", "app_3-1.0", "app-1.0"}));
  EXPECT_TRUE(list_.specifiersNamed("nothing").empty());
  int index = -1;
  EXPECT_EQ(str(list_.find("app-1.0", &index)->path), "/opt/x") << "the first of two wins";
  EXPECT_EQ(index, 0);

  // Removing a record moves the later ones down; every lookup follows.
  EXPECT_TRUE(list_.remove(app("app-1.0", "/opt/x")));
  EXPECT_EQ(str(list_.find("app-1.0", &index)->path), "/second");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(str(list_.specifierAt(0)), "tool-2.0");
  // The fallback strips the instance even though "app_3-1.0" exists. "APP_3-1.0" fails the exact
  // match, then becomes "app-1.0", the same record a direct "app-1.0" lookup finds.
  EXPECT_EQ(list_.find("APP_3-1.0", &index), list_.find("app-1.0")) << "lower-cased, without its instance";
  EXPECT_EQ(specifiers(list_.specifiersNamed("app")), (std::vector<std::string>{"app-2.0", "app_3-1.0", "app-1.0"}));
  EXPECT_TRUE(list_.contains(app("app-2.0", "/opt/x")));
  EXPECT_FALSE(list_.contains(app("app-1.0", "/opt/x")));
  // Four records remain, so index 4 is out of range and gives an empty specifier.
  EXPECT_EQ(str(list_.specifierAt(4)), "");

  list_.clear();
  EXPECT_EQ(list_.find("app-2.0"), nullptr);
  EXPECT_TRUE(list_.specifiersNamed("app").empty());
}

// Unlike find, setProcessId neither lower-cases nor drops the instance, so only the exact text
// "app-1.0" reaches the record.
TEST_F(AppInfoListTest, SetProcessIdNeedsTheExactSpecifier) {
  fill({"app-1.0"});
  EXPECT_FALSE(list_.setProcessId("app_2-1.0", 7));
  EXPECT_FALSE(list_.setProcessId("APP-1.0", 7));
  EXPECT_TRUE(list_.setProcessId("app-1.0", 7));
  EXPECT_EQ(list_.find("app-1.0")->processId, 7u);
}

// Each row's record is added in order, then resolveRedirects gives redirecting records the path
// found along their chain. A missing target leaves the path alone, a record in a ring or leading
// into one keeps its own path, and a target named with an instance ("b_2-1.0") reaches "b-1.0"
// through the same fallback as find.
TEST_F(AppInfoListTest, RedirectsTakeThePathAtTheFarEndAndStopAtACycle) {
  struct Row {
    const char* specifier;
    const char* path;
    const char* redirect;
  };
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::vector<const char*> paths;  // after resolution, in row order
  };
  const Case cases[] = {
      {"one step", {{"a-1.0", "", "b-1.0"}, {"b-1.0", "/b", ""}}, {"/b", "/b"}},
      {"two steps", {{"a-1.0", "/a", "b-1.0"}, {"b-1.0", "/b", "c-1.0"}, {"c-1.0", "/c", ""}}, {"/c", "/c", "/c"}},
      {"far end without a path", {{"a-1.0", "", "b-1.0"}, {"b-1.0", "/b", "c-1.0"}, {"c-1.0", "", ""}}, {"/b", "", ""}},
      {"target missing", {{"a-1.0", "/a", "gone-1.0"}}, {"/a"}},
      {"to itself", {{"a-1.0", "/a", "a-1.0"}}, {"/a"}},
      {"two in a ring", {{"a-1.0", "/a", "b-1.0"}, {"b-1.0", "/b", "a-1.0"}}, {"/a", "/b"}},
      {"into a ring",
       {{"a-1.0", "/a", "b-1.0"}, {"b-1.0", "/b", "c-1.0"}, {"c-1.0", "/c", "b-1.0"}},
       {"/a", "/b", "/c"}},
      {"through another instance", {{"a-1.0", "", "b_2-1.0"}, {"b-1.0", "/b", ""}}, {"/b", "/b"}},
  };
  for (const Case& c : cases) {
    VTConnectorAppInfoList list;
    for (const Row& row : c.rows) {
      VTConnectorAppInfo record = app(row.specifier, row.path);
      record.redirectTo = row.redirect;
      list.addIfAbsent(new VTConnectorAppInfo(record));
    }
    // Every case has at least one redirecting record, so true is expected each time.
    EXPECT_TRUE(list.resolveRedirects()) << c.name;
    for (size_t i = 0; i < c.paths.size(); ++i) {
      VTConnectorAppInfo record;
      ASSERT_TRUE(list.copyAt(static_cast<int>(i), record));
      EXPECT_EQ(str(record.path), c.paths[i]) << c.name << " record " << i;
    }
  }
  // A list whose only record has no redirect makes resolveRedirects report false.
  VTConnectorAppInfoList plain;
  plain.addIfAbsent(new VTConnectorAppInfo(app("a-1.0", "/a")));
  EXPECT_FALSE(plain.resolveRedirects());
}

}  // namespace
}  // namespace conntest
