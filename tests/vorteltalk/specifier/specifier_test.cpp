/*
 * Tests how application specifiers of the form name_instance-version-locale#group are parsed,
 * checked, rebuilt by setters and resolved against installed applications. SpecifierTest needs no
 * connector, since every specifier there is built with resolve set to false. ResolveTest installs
 * a FakeConnector in SetUp, and every resolving call reads its apps, group and preferred fields:
 * resolve, selectVersion, setLocale, isInstalled and getPreferredApp. Tests about group preference
 * and running probes first make a context and set a VortelTalk main endpoint. The caller identity
 * then comes from that endpoint, as the probe's sender field shows.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "vorteltalk/endpoint/vorteltalk.h"
#include "vorteltalk/endpoint/vorteltalk_thread.h"
#include "vorteltalk/message/message.h"
#include "vorteltalk/specifier/specifier.h"
#include "vorteltalk/transport/inter_app_stream.h"
#include "vorteltalk/vt_fixture.h"

namespace {

using QvObjects::InterAppStream;
using QvObjects::QoString;
using QvObjects::VortelTalk;
using Specifier = QvObjects::VortelTalk::Specifier;

class SpecifierTest : public vttest::VtTest {};

// Each case gives the lowered whole text and then each part, with "" for an absent part.
// "name-7.0-" shows that a trailing "-" gives no locale but stays in the text. "name#x-1" shows
// that everything after "#" is group, dashes included.
TEST_F(SpecifierTest, Parts) {
  struct Case {
    const char* text;
    const char* lower;
    const char* name;
    const char* instance;
    const char* version;
    const char* locale;
    const char* group;
  };
  const Case cases[] = {
      {"TQLEditor-7.0", "tqleditor-7.0", "tqleditor", "", "7.0", "", ""},
      {"name-en_us", "name-en_us", "name", "", "", "en_us", ""},
      {"name_3", "name_3", "name", "3", "", "", ""},
      {"name#g_1", "name#g_1", "name", "", "", "", "g_1"},
      {"name-7.0#x-y", "name-7.0#x-y", "name", "", "7.0", "", "x-y"},
      {"name_2-1.0-en_us#grp", "name_2-1.0-en_us#grp", "name", "2", "1.0", "en_us", "grp"},
      {"name-7.0", "name-7.0", "name", "", "7.0", "", ""},
      {"name-7.0-", "name-7.0-", "name", "", "7.0", "", ""},
      {"name#x-1", "name#x-1", "name", "", "", "", "x-1"},
      {"name#thread", "name#thread", "name", "", "", "", "thread"},
      {"interappstream-1.0", "interappstream-1.0", "interappstream", "", "1.0", "", ""},
  };
  for (const Case& c : cases) {
    // False means no resolving, so the text is only parsed and lowered, and nothing depends on
    // installed applications.
    const Specifier s(c.text, false);
    EXPECT_STREQ(s.c_str(), c.lower) << c.text;
    EXPECT_STREQ(s.getName().c_str(), c.name) << c.text;
    EXPECT_STREQ(s.getInstance().c_str(), c.instance) << c.text;
    EXPECT_STREQ(s.getVersion().c_str(), c.version) << c.text;
    EXPECT_STREQ(s.getLocale().c_str(), c.locale) << c.text;
    EXPECT_STREQ(s.getGroup().c_str(), c.group) << c.text;
  }
}

// A specifier is built only from specifier characters, at most 255 of them. A path part, a
// backslash, a blank, a quote, a newline, a non-ASCII byte or a ";" leaves it empty.
TEST_F(SpecifierTest, OnlySpecifierCharactersAndUnder256) {
  const std::string longest(255, 'a');
  const std::string tooLong(256, 'a');
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {longest, true},        {tooLong, false}, {"../x", false}, {"a/b", false},
      {"a\\b", false},        {"a b", false},   {"a\"b", false}, {"a\nb", false},
      {"caf\xC3\xA9", false}, {"a;rm", false},  {"", true},      {"A.B_1-2.0-de_de#g-h", true},
  };
  for (const Case& c : cases) {
    const Specifier s(c.text.c_str(), false);
    // An empty text is accepted but is still empty, so the check is non-empty exactly when the
    // case is valid and has text.
    EXPECT_EQ(!s.isEmpty(), c.valid && !c.text.empty()) << c.text;
  }
  // A null text is accepted and gives an empty specifier rather than failing.
  EXPECT_TRUE(Specifier(nullptr, false).isEmpty());
}

// Every setter rebuilds the whole text in the fixed order name, _instance, -version, -locale,
// #group, so a group set after the instance still lands last. Names are lowered as in parsing, and
// setting a part to "" drops its separator too.
TEST_F(SpecifierTest, SettersRebuildInOrder) {
  Specifier s("name-1.0-en_us", false);
  EXPECT_TRUE(s.setInstance("4"));
  EXPECT_STREQ(s.c_str(), "name_4-1.0-en_us");
  EXPECT_TRUE(s.setGroup("ping"));
  EXPECT_STREQ(s.c_str(), "name_4-1.0-en_us#ping");
  EXPECT_TRUE(s.setName("Other"));
  EXPECT_STREQ(s.c_str(), "other_4-1.0-en_us#ping");
  EXPECT_TRUE(s.setInstance(""));
  EXPECT_TRUE(s.setGroup(""));
  EXPECT_STREQ(s.c_str(), "other-1.0-en_us");
  // An instance runs to the next "-" or "#", so it may hold "_".
  EXPECT_TRUE(s.setInstance("a_b"));
  EXPECT_STREQ(s.c_str(), "other_a_b-1.0-en_us");
  EXPECT_STREQ(s.getInstance().c_str(), "a_b");
  EXPECT_TRUE(s.setInstance(""));
  // A part that would smuggle in a separator or a path changes nothing.
  EXPECT_FALSE(s.setInstance("1-2"));
  EXPECT_FALSE(s.setName("../x"));
  EXPECT_FALSE(s.setGroup("a/b"));
  EXPECT_STREQ(s.c_str(), "other-1.0-en_us");
  // Whatever group the text had, the thread endpoint name replaces it with "thread" and keeps
  // every other part.
  EXPECT_STREQ(QvObjects::makeThreadEndpointName("tqllauncher_2-7.0-en_us#grp").c_str(),
               "tqllauncher_2-7.0-en_us#thread");
}

// install() adds each specifier under /opt/<specifier> with pid 0. resolved() builds with resolve
// set to true, so the returned text is the completed one.
class ResolveTest : public vttest::VtTest {
 protected:
  void SetUp() override {
    VtTest::SetUp();
    connector_ = installConnector();
  }
  void install(std::initializer_list<const char*> specifiers) {
    for (const char* s : specifiers) connector_->apps.push_back({s, std::string("/opt/") + s, 0});
  }
  std::string resolved(const char* text) { return Specifier(text, true).c_str(); }

  vttest::FakeConnector* connector_ = nullptr;
};

// For a bare name, the highest installed version below 99 wins, and the user's locale (en_us here)
// is chosen among entries of that version. Example: from 6.0-en_us and 7.0-de_de, 7.0 beats 6.0,
// so de_de is taken. A requested version or locale that is not installed stays as requested, and
// an unknown name stays bare.
TEST_F(ResolveTest, VersionAndLocaleCandidates) {
  struct Case {
    std::vector<const char*> installed;
    const char* request;
    const char* result;
  };
  // "tqleditor#" plus 240 characters is 250. Completing it to "tqleditor-7.0-en_us#..." would make
  // 260, which is over 255.
  const std::string longGroupRequest = "tqleditor#" + std::string(240, 'g');
  const Case cases[] = {
      // The higher version of another locale beats the user's locale...
      {{"tqleditor-6.0-en_us", "tqleditor-7.0-de_de"}, "tqleditor", "tqleditor-7.0-de_de"},
      // ... unless the user's locale has that version too, wherever it is listed.
      {{"tqleditor-6.0-en_us", "tqleditor-7.0-de_de", "tqleditor-7.0-en_us"}, "tqleditor", "tqleditor-7.0-en_us"},
      {{"tqleditor-7.0-en_us", "tqleditor-7.0-de_de"}, "tqleditor", "tqleditor-7.0-en_us"},
      // Version 99 and above is never picked for a bare name.
      {{"tqleditor-7.0-en_us", "tqleditor-99.0"}, "tqleditor", "tqleditor-7.0-en_us"},
      {{"tqleditor-99.0"}, "tqleditor", "tqleditor"},
      {{"tqleditor-7.0-en_us", "tqleditor-99.0"}, "tqleditor-99.0", "tqleditor-99.0"},
      {{"tqleditor-99.0", "tqleditor-99.0-en_us"}, "tqleditor-99", "tqleditor-99.0"},
      {{"tqleditor-7.0-de_de", "tqleditor-7.0-en_us"}, "TQLEditor-7.0", "tqleditor-7.0-en_us"},
      {{"tqleditor-7.0-de_de"}, "tqleditor-7.0", "tqleditor-7.0-de_de"},
      {{"tqleditor-7.0-de_de"}, "tqleditor-7.0-fr_fr", "tqleditor-7.0-fr_fr"},
      {{"tqleditor-7.0-en_us"}, "tqleditor-8.0", "tqleditor-8.0"},
      {{"tqleditor-7.0-en_us"}, "tqlorganizer", "tqlorganizer"},
      // The requested instance and group are kept.
      {{"tqleditor-7.0-en_us"}, "tqleditor_2#grp", "tqleditor_2-7.0-en_us#grp"},
      {{"tqleditor-7.0-en_us"}, "tqleditor_a_b", "tqleditor_a_b-7.0-en_us"},
      {{}, "TqlEditor", "tqleditor"},
      // A completion that would pass the length limit leaves the request as
      // it was, rather than an empty specifier.
      {{"tqleditor-7.0-en_us"}, longGroupRequest.c_str(), longGroupRequest.c_str()},
  };
  for (const Case& c : cases) {
    // Each case starts from its own installed list, so entries from earlier cases play no part.
    connector_->apps.clear();
    for (const char* s : c.installed) connector_->apps.push_back({s, "/opt/x", 0});
    EXPECT_EQ(resolved(c.request), c.result) << c.request << " among " << c.installed.size();
  }
}

TEST_F(ResolveTest, ARunningVersionWinsForABareName) {
  install({"tqleditor-6.0-en_us", "tqleditor-7.0-en_us"});
  // Giving an entry this process's own id marks it as running, and that beats the higher installed
  // version.
  connector_->apps[0].pid = static_cast<uint32_t>(getpid());
  EXPECT_EQ(resolved("tqleditor"), "tqleditor-6.0-en_us");
  // A process id that no longer names a live process of ours does not count.
  connector_->apps[0].pid = 0x7FFFFFF0u;
  EXPECT_EQ(resolved("tqleditor"), "tqleditor-7.0-en_us");
}

// When the caller is in a group, the connector's preferred app for that group supplies the version
// and locale of a request without version. The requested instance and group are kept.
TEST_F(ResolveTest, TheCallersGroupPreferenceComesFirst) {
  install({"tqleditor-6.0-en_us", "tqleditor-7.0-en_us"});
  makeContext();
  VortelTalk own("tqllauncher-7.0");
  QvObjects::VortelTalk::currentContext()->setMain(&own);
  connector_->group = "suite";
  connector_->preferred = "tqleditor-6.0-en_us";
  EXPECT_EQ(resolved("tqleditor_3#grp"), "tqleditor_3-6.0-en_us#grp");
  // Only for a request without version.
  EXPECT_EQ(resolved("tqleditor-7.0"), "tqleditor-7.0-en_us");
  Specifier plain("tqleditor", false);
  // With false, resolve skips the caller's preference, so the highest version is taken even though
  // 6.0 is preferred.
  plain.resolve(false);
  EXPECT_STREQ(plain.c_str(), "tqleditor-7.0-en_us");

  const Specifier caller("tqllauncher-7.0", false);
  // getPreferredApp returns the connector's preferred entry. When none is set, it returns the bare
  // name it was given.
  EXPECT_STREQ(caller.getPreferredApp("tqleditor", "").c_str(), "tqleditor-6.0-en_us");
  connector_->preferred = "";
  EXPECT_STREQ(caller.getPreferredApp("tqleditor", "suite").c_str(), "tqleditor");
}

TEST_F(ResolveTest, VersionAndLocaleSelection) {
  install({"tqleditor-6.0-en_us", "tqleditor-7.0-de_de", "tqleditor-7.0-en_us", "tqleditor-8.0"});
  // selectVersion changes only the version and keeps instance, locale and group. It succeeds only
  // for an installed version, so 9.0 fails and leaves the text as it was. "-7.5" takes the best at
  // or below 7.5, which is 7.0; 8.0 lies above. setLocale accepts only a locale installed for the
  // current version.
  Specifier s("tqleditor_2-6.0-en_us#g", false);
  EXPECT_TRUE(s.selectVersion("7.0"));
  EXPECT_STREQ(s.c_str(), "tqleditor_2-7.0-en_us#g");
  EXPECT_FALSE(s.selectVersion("9.0"));
  EXPECT_STREQ(s.c_str(), "tqleditor_2-7.0-en_us#g");
  EXPECT_TRUE(s.selectVersion("-7.5")) << "a negative request takes the best at or below it";
  EXPECT_STREQ(s.c_str(), "tqleditor_2-7.0-en_us#g");
  EXPECT_TRUE(s.setLocale("de_de"));
  EXPECT_STREQ(s.c_str(), "tqleditor_2-7.0-de_de#g");
  EXPECT_FALSE(s.setLocale("fr_fr"));
  EXPECT_FALSE(s.setLocale("../"));
  EXPECT_TRUE(s.isInstalled());
  EXPECT_FALSE(Specifier("tqlnothing-1.0", false).isInstalled());
}

TEST_F(ResolveTest, RunningQuestions) {
  install({"tqleditor-7.0-en_us"});
  makeContext();
  VortelTalk own("tqllauncher-7.0");
  QvObjects::VortelTalk::currentContext()->setMain(&own);
  // The caller's own specifier counts as running without any probe. An empty specifier is neither
  // running nor busy.
  EXPECT_TRUE(Specifier("tqllauncher-7.0", false).isRunning()) << "the own specifier runs";
  EXPECT_FALSE(Specifier("tqleditor-7.0-en_us", false).isRunning());
  EXPECT_FALSE(Specifier("", false).isRunning());
  EXPECT_FALSE(Specifier("", false).isBusy());

  // An endpoint of the name makes it run (its mailslot takes the probe).
  auto target = std::make_unique<InterAppStream>("tqleditor-7.0-en_us");
  ASSERT_TRUE(target->isOpen());
  EXPECT_TRUE(Specifier("tqleditor-7.0-en_us", false).isRunning());
  ASSERT_TRUE(target->readMessage());
  // The probe is an empty, unrejected message of type Quorvel. Its sender is the caller's
  // specifier with the Quorvel group.
  VortelTalk::Message probe;
  probe.fromString(target->takeText().c_str());
  EXPECT_STREQ(probe.type.c_str(), "Quorvel");
  EXPECT_STREQ(probe.sender.c_str(), "tqllauncher-7.0#Quorvel");
  EXPECT_TRUE(probe.body.isEmpty());
  EXPECT_FALSE(probe.isRejected());

  // A probe of a name nobody reads fails without writing.
  EXPECT_FALSE(Specifier::probe("tqllauncher-7.0", "tqlnobody-1.0", "Quorvel", 1));
  EXPECT_TRUE(Specifier::probe("same", "same", "ping", 1));
}

}  // namespace
