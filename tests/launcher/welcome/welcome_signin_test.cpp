/*
 * Checks how each WelcomeWidget slot applies its result document to the stored MembershipRecord,
 * which events and movie calls it sends, and what it writes to the debug output. Each table case
 * first stores Ann signed in, then builds a widget and sends its events and movie calls into one
 * ordered log. It then calls one slot and compares the log, the stored fields and whether the raw
 * UserName bytes changed. A save protects the name anew, so changed bytes mean a save happened
 * even when the name is the same.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <vector>

#include "launcher/launcher_test_support.h"
#include "launcher/membership/membership_record.h"
#include "launcher/signin_test_support.h"
#include "launcher/welcome/welcome_widget.h"
#include "platform/data_protection.h"
#include "support/temp_world.h"

using namespace signintest;

namespace {

// The hosts the record reports when its stored host is empty and the host variables are unset, as
// the fixture leaves them.
const QString kApiHost = QStringLiteral("api.photos.zerin.example");
const QString kWebHost = QStringLiteral("photos.zerin.example");

// Every secret below carries this mark, so no output may hold it.
const QString kMark = QStringLiteral("s3cr3t");

// The full document of a successful sign-in.
const QString kSignedInAsBob = QStringLiteral(
    "<result>\n"
    "  <signin>success</signin>\n"
    "  <user_name> bob-s3cr3t </user_name><first_name>Bob-s3cr3t</first_name>\n"
    "  <user_id>815</user_id><ticket_vector>TKT-s3cr3t</ticket_vector>\n"
    "  <download_pref>true</download_pref><session_id>SES-s3cr3t</session_id>\n"
    "  <yorv_server_url>api.new.test</yorv_server_url><orvek_server_url>web.new.test</orvek_server_url>\n"
    "  <account_type_info>PREMIUM</account_type_info>\n"
    "</result>");

// For example, signinWith("failed") gives "<result><signin>failed</signin></result>"; `more` is
// placed after the status element.
QString signinWith(const QString& status, const QString& more = {}) {
  return QStringLiteral("<result><signin>%1</signin>%2</result>").arg(status, more);
}

// What is stored before each case: ann, signed in.
void storeAnn() {
  // Every value differs from what the sign-in documents carry, so a case can tell which fields a
  // slot rewrote and which it left alone.
  MembershipRecord record;
  record.setServerDomainName(QStringLiteral("api.old.test"));
  record.setOrvekServerDomainName(QStringLiteral("web.old.test"));
  record.setUserName(QStringLiteral("ann-s3cr3t"));
  record.setUserFirstName(QStringLiteral("Ann-s3cr3t"));
  record.setUserId(QStringLiteral("4711"));
  record.setTicketVector(QStringLiteral("TKT-ann-s3cr3t"));
  record.setDownloadPref(true);
  record.setRememberMe(true);
  record.setSessionId(QStringLiteral("SES-ann-s3cr3t"));
  record.setMembershipType(QStringLiteral("Plus"));
  record.setMembershipDuration(QStringLiteral("12"));
  record.setLastDynamicPodFileName(QStringLiteral("old.xml"));
  record.save();
}

// signedIn is read from rememberMe() and premium from accountSettingsValue(), the stored premium
// flag.
struct Fields {
  QString user, first, id, ticket, session, api, web;
  bool downloadPref, signedIn, premium;
};

// The braced list fills Fields in declaration order, so the getters must stay in the same order as
// the members.
Fields fieldsOf(const MembershipRecord& r) {
  return {
      r.userName(),         r.userFirstName(),         r.userId(),       r.ticketVector(), r.sessionId(),
      r.serverDomainName(), r.orvekServerDomainName(), r.downloadPref(), r.rememberMe(),   r.accountSettingsValue()};
}

// Ann as storeAnn leaves her; membership "Plus" does not count as premium, so premium is false.
const Fields kAnn = {QStringLiteral("ann-s3cr3t"),
                     QStringLiteral("Ann-s3cr3t"),
                     QStringLiteral("4711"),
                     QStringLiteral("TKT-ann-s3cr3t"),
                     QStringLiteral("SES-ann-s3cr3t"),
                     QStringLiteral("api.old.test"),
                     QStringLiteral("web.old.test"),
                     true,
                     true,
                     false};

// For example, annWith([](Fields& f) { f.signedIn = false; }) is Ann with only the signed-in flag
// cleared.
Fields annWith(const std::function<void(Fields&)>& change) {
  Fields f = kAnn;
  change(f);
  return f;
}

// Compares field by field, so a failure names both the field and the case.
void expectFields(const Fields& got, const Fields& want, const std::string& what) {
  EXPECT_EQ(got.user, want.user) << what;
  EXPECT_EQ(got.first, want.first) << what;
  EXPECT_EQ(got.id, want.id) << what;
  EXPECT_EQ(got.ticket, want.ticket) << what;
  EXPECT_EQ(got.session, want.session) << what;
  EXPECT_EQ(got.api, want.api) << what;
  EXPECT_EQ(got.web, want.web) << what;
  EXPECT_EQ(got.downloadPref, want.downloadPref) << what;
  EXPECT_EQ(got.signedIn, want.signedIn) << what;
  EXPECT_EQ(got.premium, want.premium) << what;
}

class WelcomeSigninTest : public ::testing::Test {
 protected:
  // Unsetting the host variables makes kApiHost and kWebHost the expected fallback hosts.
  WelcomeSigninTest() {
    world.unset("ZERIN_SIGNIN_API_HOST");
    world.unset("ZERIN_SIGNIN_WEB_HOST");
  }
  // The widgets' downloads read this world: they end before it goes.
  void TearDown() override { launchertest::endContentDownloads(); }

  // Records events and movie calls in one list, in order. An event notes
  // the signed-in state the registry holds when it goes out.
  void record(WelcomeWidget& widget) {
    // The registry is read when the event goes out, so "SignedInEvent (signed in)" shows the
    // sign-in was stored before the event was sent.
    widget.setNotificationSender([this](const QString& event) {
      log << event + (MembershipRecord().rememberMe() ? QStringLiteral(" (signed in)") : QStringLiteral(" (out)"));
    });
    widget.setContainerCaller([this](const QString& function, const QList<QVariant>& arguments) {
      // Logs a movie call as its name and argument count only, for example "movie:logout/0".
      log << QStringLiteral("movie:%1/%2").arg(function).arg(arguments.size());
    });
  }

  launchertest::NoContentDownloadLeft noDownloadLeft;
  testsupport::TempWorld world;
  QStringList log;
};

}  // namespace

TEST_F(WelcomeSigninTest, EachHandlerAppliesItsResultDocument) {
  using Slot = std::function<void(WelcomeWidget&)>;
  auto signin = [](const QString& doc) -> Slot { return [doc](WelcomeWidget& w) { w.slotSigninEvent(doc); }; };
  auto myAccount = [](const QString& doc) -> Slot { return [doc](WelcomeWidget& w) { w.slotMyAccountEvent(doc); }; };
  auto serverUrl = [](const QString& doc) -> Slot {
    return [doc](WelcomeWidget& w) { w.slotServerUrlChangedEvent(doc); };
  };
  const QString signedOut = QStringLiteral("SignedOutEvent (out)");
  // Every failed sign-in still clears the signed-in flag, leaves the other fields as they were,
  // saves and sends SignedOutEvent.
  const Fields annSignedOut = annWith([](Fields& f) { f.signedIn = false; });

  struct Case {
    const char* what;
    Slot slot;
    QStringList log;
    Fields fields;
    bool saved;  // a save protects the user name anew
  };
  // The status must be exactly "success", so "Success" fails. download_pref counts only as
  // lower-case "true", so "TRUE" gives false. The account type matches "premium" in any case but
  // is not trimmed. A bare success empties every user field and stores empty hosts, which then
  // read back as the fallback hosts.
  const std::vector<Case> cases = {
      {"sign-in",
       signin(kSignedInAsBob),
       {QStringLiteral("SignedInEvent (signed in)")},
       {QStringLiteral("bob-s3cr3t"), QStringLiteral("Bob-s3cr3t"), QStringLiteral("815"), QStringLiteral("TKT-s3cr3t"),
        QStringLiteral("SES-s3cr3t"), QStringLiteral("api.new.test"), QStringLiteral("web.new.test"), true, true, true},
       true},
      {"status Success",
       signin(signinWith(QStringLiteral("Success"), QStringLiteral("<user_name>x</user_name>"))),
       {signedOut},
       annSignedOut,
       true},
      {"status failed", signin(signinWith(QStringLiteral("failed"))), {signedOut}, annSignedOut, true},
      {"not XML", signin(QStringLiteral("<result><signin>success</signin>")), {signedOut}, annSignedOut, true},
      {"plain text", signin(QStringLiteral("success")), {signedOut}, annSignedOut, true},
      {"empty", signin(QString()), {signedOut}, annSignedOut, true},
      {"result not the root's first element",
       signin(QStringLiteral("<r><result><signin>success</signin></result></r>")),
       {signedOut},
       annSignedOut,
       true},
      {"sign-in with only a status",
       signin(signinWith(QStringLiteral("success"))),
       {QStringLiteral("SignedInEvent (signed in)")},
       {QString(), QString(), QString(), QString(), QString(), kApiHost, kWebHost, false, true, false},
       true},
      {"download_pref TRUE, account Premium",
       signin(signinWith(QStringLiteral("success"), QStringLiteral("<download_pref>TRUE</download_pref>"
                                                                   "<account_type_info>Premium</account_type_info>"))),
       {QStringLiteral("SignedInEvent (signed in)")},
       {QString(), QString(), QString(), QString(), QString(), kApiHost, kWebHost, false, true, true},
       true},
      {"account premium with a blank",
       signin(signinWith(QStringLiteral("success"), QStringLiteral("<account_type_info>premium </account_type_info>"))),
       {QStringLiteral("SignedInEvent (signed in)")},
       {QString(), QString(), QString(), QString(), QString(), kApiHost, kWebHost, false, true, false},
       true},
      {"forget-me",
       [](WelcomeWidget& w) { w.slotForgetMeEvent(QStringLiteral("not read")); },
       {signedOut, QStringLiteral("movie:logout/0")},
       annWith([](Fields& f) {
         // Forget-me clears only the session and the signed-in flag; name, id and ticket stay.
         f.signedIn = false;
         f.session.clear();
       }),
       true},
      {"server hosts",
       serverUrl(QStringLiteral("<result><yorv_server_url>api.x.test</yorv_server_url>"
                                "<orvek_server_url>web.x.test</orvek_server_url></result>")),
       {},
       annWith([](Fields& f) {
         // A host change sends no event and touches nothing but the two hosts.
         f.api = QStringLiteral("api.x.test");
         f.web = QStringLiteral("web.x.test");
       }),
       true},
      {"server hosts, not XML",
       serverUrl(QStringLiteral("api.x.test")),
       {},
       annWith([](Fields& f) {
         // A document that is not XML still saves, with empty hosts that read back as the fallback
         // hosts.
         f.api = kApiHost;
         f.web = kWebHost;
       }),
       true},
      {"account change",
       myAccount(QStringLiteral("<result><myAccount>success</myAccount><user_name>ann2-s3cr3t</user_name>"
                                "<first_name>A2-s3cr3t</first_name><ticket_vector>TKT2-s3cr3t</ticket_vector>"
                                "<download_pref>false</download_pref><user_id>999</user_id></result>")),
       {QStringLiteral("AccountUpdateEvent (signed in)")},
       annWith([](Fields& f) {
         // The user_id 999 in the document is not applied: the id stays 4711, and the session and
         // sign-in are untouched.
         f.user = QStringLiteral("ann2-s3cr3t");
         f.first = QStringLiteral("A2-s3cr3t");
         f.ticket = QStringLiteral("TKT2-s3cr3t");
         f.downloadPref = false;
       }),
       true},
      {"account change failed",
       myAccount(QStringLiteral("<result><myAccount>failed</myAccount><user_name>x</user_name></result>")),
       {},
       kAnn,
       false},
      {"account change, status Success",
       myAccount(QStringLiteral("<result><myAccount>Success</myAccount></result>")),
       {},
       kAnn,
       false},
      {"account change, not XML", myAccount(QStringLiteral("<result><myAccount>success")), {}, kAnn, false},
  };

  // Each case starts from a fresh Ann and a fresh widget, so no case sees another's state.
  for (const Case& c : cases) {
    storeAnn();
    // Taken after storeAnn's save, so only a save made by the slot changes these bytes.
    const reg::Value nameBefore = rawValue("UserName");
    log.clear();
    WelcomeWidget widget(nullptr, 2);
    record(widget);
    c.slot(widget);
    EXPECT_EQ(log, c.log) << c.what;
    expectFields(fieldsOf(MembershipRecord()), c.fields, c.what);
    // An account change that fails sends no event and does not save, so the bytes stay as they
    // were.
    EXPECT_EQ(rawValue("UserName").data != nameBefore.data, c.saved) << c.what;
  }
}

// Nothing is stored first. The raw values are empty strings, while the getters would give the
// fallback hosts, as the table cases show.
TEST_F(WelcomeSigninTest, ASignInWithoutServerHostsStoresThemEmpty) {
  WelcomeWidget widget(nullptr, 2);
  record(widget);
  widget.slotSigninEvent(signinWith(QStringLiteral("success")));
  EXPECT_EQ(rawValue("ServerDomainName").data, reg::stringBytes(u""));
  EXPECT_EQ(rawValue("OrvekServerDomainName").data, reg::stringBytes(u""));
}

// Checks the cache slot against the stored record after each call; no sign-in document is
// involved.
TEST_F(WelcomeSigninTest, MembershipAndPodFileAreStoredAsGiven) {
  storeAnn();
  WelcomeWidget widget(nullptr, 2);
  record(widget);
  // Each pair gives a type and the premium flag it should produce: the match ignores case but not
  // the trailing blank.
  const std::vector<std::pair<QString, bool>> types = {{QStringLiteral("premium"), true},
                                                       {QStringLiteral("PREMIUM"), true},
                                                       {QStringLiteral("premium "), false},
                                                       {QStringLiteral("basic"), false}};
  for (const auto& [type, premium] : types) {
    widget.slotCacheLoginInformationToRegistry(type, QStringLiteral("12 months"));
    const MembershipRecord stored;
    EXPECT_EQ(stored.membershipType(), type);
    EXPECT_EQ(stored.membershipDuration(), QStringLiteral("12 months"));
    EXPECT_EQ(stored.accountSettingsValue(), premium) << type.toStdString();
  }
  widget.slotSetCurrentDynamicPodFileName(QStringLiteral("pod_7.xml"));
  const MembershipRecord stored;
  EXPECT_EQ(stored.lastDynamicPodFileName(), QStringLiteral("pod_7.xml"));
  // The last type stored is "basic", so premium ends false; every other field is still Ann's.
  expectFields(fieldsOf(stored), annWith([](Fields& f) { f.premium = false; }), "the rest stays");
  EXPECT_TRUE(log.isEmpty()) << "no events";
}

// Forget-me signs out but keeps the user, so the next start can still offer
// the name.
TEST_F(WelcomeSigninTest, ForgetMeKeepsTheUserAndTicket) {
  storeAnn();
  WelcomeWidget widget(nullptr, 2);
  record(widget);
  // Forget-me ignores its argument, so an empty one is enough.
  widget.slotForgetMeEvent(QString());
  const MembershipRecord stored;
  EXPECT_FALSE(stored.rememberMe());
  EXPECT_EQ(stored.userName(), QStringLiteral("ann-s3cr3t"));
  EXPECT_EQ(stored.ticketVector(), QStringLiteral("TKT-ann-s3cr3t"));
  EXPECT_EQ(stored.userId(), QStringLiteral("4711"));
}

// The sender throws on every call; each slot still finishes and the error goes no further.
TEST_F(WelcomeSigninTest, ANotificationThatFailsIsDroppedQuietly) {
  WelcomeWidget widget(nullptr, 2);
  int tries = 0;
  widget.setNotificationSender([&](const QString&) {
    ++tries;
    throw std::runtime_error("cannot deliver");
  });
  EXPECT_NO_THROW(widget.slotSigninEvent(kSignedInAsBob));
  EXPECT_NO_THROW(widget.sendKVDNotificationToClients(QStringLiteral("AccountUpdateEvent")));
  // One send from the sign-in and one from the direct call, so neither send was skipped.
  EXPECT_EQ(tries, 2);
  EXPECT_TRUE(MembershipRecord().rememberMe()) << "the sign-in is kept";
}

// No user name, first name, ticket or session in any output: neither on the
// ordinary paths nor when protecting fails.
TEST_F(WelcomeSigninTest, SecretsNeverReachTheDebugOutput) {
  // Collects the debug lines written while it exists, including those of the widget in the inner
  // block.
  launchertest::DebugOutput debug;
  {
    WelcomeWidget widget(nullptr, 2);  // no sender: events go to the debug output
    widget.slotSigninEvent(kSignedInAsBob);
    widget.slotMyAccountEvent(
        QStringLiteral("<result><myAccount>success</myAccount>"
                       "<user_name>ann2-s3cr3t</user_name></result>"));
    // Loosening the key file's mode makes the later saves fail to protect, as the expected "cannot
    // protect UserName" line shows, so the failure path is checked as well.
    ASSERT_EQ(chmod(platform::data_protection::keyFile().c_str(), 0644), 0);
    widget.slotSigninEvent(kSignedInAsBob);
    // Forget-me is handed the full secret document, which it does not read, so none of it may be
    // echoed.
    widget.slotForgetMeEvent(kSignedInAsBob);
  }
  // Joined into one text, so a secret split across lines would still not hide a match of the whole
  // mark.
  const QString output = debug.lines().join(QLatin1Char('\n'));
  EXPECT_FALSE(output.contains(kMark)) << output.toStdString();
  EXPECT_TRUE(output.contains(QStringLiteral("SignedInEvent")));
  EXPECT_TRUE(output.contains(QStringLiteral("cannot protect UserName")));
}
