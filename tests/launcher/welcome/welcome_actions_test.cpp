// The welcome screen's launches, web pages and sign-in notifications, with
// a recorder in place of the messaging library.
#include "launcher/membership/membership_record.h"
#include "launcher/messaging/launcher_component.h"
#include "scripting/engine.h"
#include "welcome_test_support.h"

using namespace welcometest;

namespace {

// Builds the welcome widget over a plain window, shows it through the movie's own call, then
// clears the log so each case sees only its own calls.
class WelcomeActionsTest : public ::testing::Test {
 protected:
  WelcomeActionsTest() {
    world.requiredMovies();
    widget = new WelcomeWidget(&window, 2);
    container = containerOf(*widget);
    movieCalls(container, "WelcomeScreen_ContainerShowWindow", {true});
    world.clearLog();
  }

  // The recorder replaces the messaging library; its calls, running set, throwOn, refuseOn and
  // queueEmpties stay set until a case changes them.
  WelcomeWorld world;
  launchertest::BoxRecorder boxes;
  QWidget window;
  WelcomeWidget* widget = nullptr;
  WelcomeMirlaContainer* container = nullptr;
};

struct Request {
  const char* function;
  // Null means the function is called with no argument.
  const char* action;  // the argument of "invokeAction"
};

void request(QtMirlaPlayer* container, const Request& r) {
  if (r.action) movieCalls(container, r.function, {QString::fromLatin1(r.action)});
  else movieCalls(container, r.function);
}

}  // namespace

TEST_F(WelcomeActionsTest, EachLaunchSendsItsScriptWaitsAndEndsTheWindow) {
  struct Case {
    Request request;
    QStringList calls;  // empty: nothing happens
  };
  const QStringList organize = {"organizer open('organizeTab');", "wait"};
  const QStringList fullEdit = {"editor new_file('full');", "wait"};
  const QStringList create = {"organizer open('createTab');", "wait"};
  const QStringList share = {"organizer open('shareTab');", "wait"};
  // Every launch records its script and then one "wait". "idtutorial", "IDSHARE" and an empty
  // action send nothing, while "idTutorial" opens a page in another test, so action names match
  // case for case.
  const std::vector<Case> cases = {
      {{"invokeAction", "idBrowseCatalog"}, organize},
      {{"WelcomeScreen_RequestOrganizer", nullptr}, organize},
      {{"invokeAction", "idQuickFixMode"}, {"editor new_file('quick');", "wait"}},
      {{"invokeAction", "idAdvancedEditingMode"}, fullEdit},
      {{"WelcomeScreen_RequestEditor", nullptr}, fullEdit},
      {{"invokeAction", "idNewCreation"}, create},
      {{"WelcomeScreen_RequestCreate", nullptr}, create},
      {{"invokeAction", "idNewBlankFile"}, {"editor new_file('quick','generic');", "wait"}},
      {{"invokeAction", "idShare"}, share},
      {{"WelcomeScreen_RequestSharing", nullptr}, share},
      {{"WelcomeScreen_RequestBackupSettings", nullptr}, {"organizer launchSyncIntro('');", "wait"}},
      {{"invokeAction", "idtutorial"}, {}},
      {{"invokeAction", "IDSHARE"}, {}},
      {{"invokeAction", ""}, {}},
  };
  for (const Case& c : cases) {
    window.show();
    world.messaging->calls.clear();
    QStringList visibleDuring;
    // Records the window's visibility at each messaging call, proving it was hidden before the
    // send went out.
    world.messaging->observer = [&](const QString&) { visibleDuring << (window.isVisible() ? "shown" : "hidden"); };
    request(container, c.request);
    const std::string what = std::string(c.request.function) + " " + (c.request.action ? c.request.action : "");
    EXPECT_EQ(world.messaging->calls, c.calls) << what;
    EXPECT_EQ(visibleDuring, QStringList(c.calls.size(), "hidden")) << what;
    // The window stays visible exactly when nothing was sent.
    EXPECT_EQ(window.isVisible(), c.calls.isEmpty()) << what;
  }
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WelcomeActionsTest, AFailedLaunchShowsItsApplicationsTextAndTheWindowAgain) {
  const QString organizerText = QStringLiteral(
      "There was a problem launching the Organizer. Please re-install Tessarine Quillory to fix this problem.");
  const QString editorText = QStringLiteral(
      "There was a problem launching the Editor. Please re-install Tessarine Quillory to fix this problem.");
  struct Case {
    const char* what;
    Request request;
    QString throwOn;
    bool queueEmpties;
    QStringList calls;
    QString text;
    // Defaults to empty so only the refusal cases name it.
    QString refuseOn = {};
  };
  // A throwing send stops before "wait"; a throwing wait, a queue left non-empty and a refused
  // send each still end in one warning box with the launched application's text.
  const std::vector<Case> cases = {
      {"organizer send throws",
       {"WelcomeScreen_RequestOrganizer", nullptr},
       "organizer",
       true,
       {"organizer open('organizeTab');"},
       organizerText},
      {"organizer wait throws",
       {"WelcomeScreen_RequestSharing", nullptr},
       "wait",
       true,
       {"organizer open('shareTab');", "wait"},
       organizerText},
      {"editor send throws",
       {"invokeAction", "idQuickFixMode"},
       "editor",
       true,
       {"editor new_file('quick');"},
       editorText},
      {"editor request left queued",
       {"WelcomeScreen_RequestEditor", nullptr},
       "",
       false,
       {"editor new_file('full');", "wait"},
       editorText},
      {"organizer request left queued",
       {"WelcomeScreen_RequestCreate", nullptr},
       "",
       false,
       {"organizer open('createTab');", "wait"},
       organizerText},
      // The library refused the message: nothing to wait for.
      {"organizer send refused",
       {"WelcomeScreen_RequestBackupSettings", nullptr},
       "",
       true,
       {"organizer launchSyncIntro('');"},
       organizerText,
       "organizer"},
      {"editor send refused",
       {"invokeAction", "idNewBlankFile"},
       "",
       true,
       {"editor new_file('quick','generic');"},
       editorText,
       "editor"},
  };
  for (const Case& c : cases) {
    boxes.boxes.clear();
    world.messaging->calls.clear();
    // Set on every case, since the recorder keeps its settings between cases.
    world.messaging->throwOn = c.throwOn;
    world.messaging->queueEmpties = c.queueEmpties;
    world.messaging->refuseOn = c.refuseOn;
    request(container, c.request);
    EXPECT_EQ(world.messaging->calls, c.calls) << c.what;
    ASSERT_EQ(boxes.boxes.size(), 1u) << c.what;
    const BoxRequest& box = boxes.boxes[0];
    EXPECT_EQ(box.icon, BoxIcon::Warning) << c.what;
    EXPECT_EQ(box.parent, &window) << c.what;
    EXPECT_EQ(box.title, QStringLiteral("Error Launching Application")) << c.what;
    EXPECT_EQ(box.text, c.text) << c.what;
    EXPECT_EQ(box.buttons, QStringList{"OK"}) << c.what;
    EXPECT_EQ(box.defaultButton, -1) << c.what;
    EXPECT_TRUE(window.isVisible()) << c.what << ": the welcome screen goes on";
  }
}

TEST_F(WelcomeActionsTest, PageActionsOpenTheirAddressAndKeepTheWindow) {
  // Each address goes to an opener process of its own: wait for the first to
  // write before asking for the second, so the log's order is the calls'.
  movieCalls(container, "invokeAction", {QStringLiteral("idTutorial")});
  ASSERT_EQ(launchertest::waitForLines(world.world.path("browser.log"), 1).size(), 1u);
  movieCalls(container, "invokeAction", {QStringLiteral("idZerin")});
  const auto lines = launchertest::waitForLines(world.world.path("browser.log"), 2);
  // The tutorial and home actions open these addresses, sending nothing through the messaging and
  // keeping the window.
  EXPECT_EQ(lines, (std::vector<std::string>{"https://www.zerin.example/go/tql_tips", "https://www.zerin.example/"}));
  EXPECT_TRUE(world.messaging->calls.isEmpty());
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(WelcomeActionsTest, SignInEventsReachTheRunningApplicationsInOrder) {
  const QString script = QStringLiteral("KVDUserEventNotify('AccountUpdateEvent');");
  struct Case {
    const char* what;
    std::set<std::string> running;
    QString throwOn;
    QStringList calls;
  };
  // Running applications get the script in the fixed order organizer, editor, video, and the sync
  // agent gets "RESTART" instead of the script. A throw at the editor stops the ones after it, and
  // sendKVDNotificationToClients does not let the throw out.
  const std::vector<Case> cases = {
      {"none running", {}, "", {}},
      {"only the sync agent", {"sync"}, "", {"sync RESTART"}},
      {"all",
       {"organizer", "editor", "video", "sync"},
       "",
       {"organizer " + script, "editor " + script, "video " + script, "sync RESTART"}},
      {"editor and video", {"editor", "video"}, "", {"editor " + script, "video " + script}},
      {"the editor fails",
       {"organizer", "editor", "video", "sync"},
       "editor",
       {"organizer " + script, "editor " + script}},
  };
  for (const Case& c : cases) {
    world.messaging->calls.clear();
    world.messaging->running = c.running;
    world.messaging->throwOn = c.throwOn;
    EXPECT_NO_THROW(widget->sendKVDNotificationToClients(QStringLiteral("AccountUpdateEvent"))) << c.what;
    EXPECT_EQ(world.messaging->calls, c.calls) << c.what;
  }
}

// Whatever the movie's documents hold, only the three fixed event names go
// out inside the notification script.
TEST_F(WelcomeActionsTest, OnlyTheFixedEventNamesAreEverSent) {
  world.messaging->running = {"organizer"};
  // Closes the script's quoted argument if it were ever pasted in.
  const QString hostile = QStringLiteral("x');quit();('");
  const std::vector<std::pair<const char*, QString>> calls = {
      {"signinEventHandler", "<result><signin>success</signin><user_name>" + hostile + "</user_name></result>"},
      {"signinEventHandler", "<result><signin>" + hostile + "</signin></result>"},
      {"signinEventHandler", hostile},
      {"myAccountEventHandler",
       "<result><myAccount>success</myAccount><user_name>" + hostile + "</user_name></result>"},
      {"forgetMeEventHandler", hostile},
  };
  for (const auto& [function, document] : calls) movieCalls(container, function, {document});
  const QStringList allowed = {"organizer KVDUserEventNotify('SignedInEvent');",
                               "organizer KVDUserEventNotify('SignedOutEvent');",
                               "organizer KVDUserEventNotify('AccountUpdateEvent');"};
  // Five documents, five sends to the running organizer, each one of the three fixed scripts.
  ASSERT_EQ(world.messaging->calls.size(), 5);
  for (const QString& sent : world.messaging->calls) EXPECT_TRUE(allowed.contains(sent)) << sent.toStdString();
}

TEST_F(WelcomeActionsTest, AnotherApplicationsSignInReachesTheMovieWithTheStoredAccount) {
  {
    // Saved in its own block so the record object is gone before the widget reads the stored
    // account.
    MembershipRecord record;
    record.setUserName("bob");
    record.setTicketVector("T2");
    record.setUserId("815");
    record.setRememberMe(true);
    record.setServerDomainName("api.x.test");
    record.setOrvekServerDomainName("");
    record.save();
  }
  struct Case {
    QString event;
    QStringList calls;
  };
  // Only the exact "SignedInEvent" also passes the stored servers and account; "signedinevent" is
  // only forwarded. The empty Orvek domain arrives as 'photos.zerin.example', and rememberMe
  // arrives as 'true'.
  const std::vector<Case> cases = {
      {"SignedOutEvent", {"WelcomeScreen_HandleKVDNotification('SignedOutEvent')"}},
      {"AccountUpdateEvent", {"WelcomeScreen_HandleKVDNotification('AccountUpdateEvent')"}},
      {"signedinevent", {"WelcomeScreen_HandleKVDNotification('signedinevent')"}},
      {"SignedInEvent",
       {"WelcomeScreen_HandleKVDNotification('SignedInEvent')", "WelcomeScreenHost_setYorvServerURL('api.x.test')",
        "WelcomeScreenHost_setOrvekServerURL('photos.zerin.example')",
        "WelcomScreenHost_setAccountInfo('bob', 'T2', '815', 'true', '0', '')"}},
  };
  for (const Case& c : cases) {
    world.clearLog();
    widget->handleKVDNotification(c.event);
    EXPECT_EQ(world.callsTo(container), c.calls) << c.event.toStdString();
  }
  // Handling notifications from others never sends anything back out.
  EXPECT_TRUE(world.messaging->calls.isEmpty()) << "nothing is passed on";
}

TEST_F(WelcomeActionsTest, AnotherApplicationsNotificationReachesTheMovieThroughTheLaunchersScripts) {
  QvScript::Engine* engine = QvScript::Engine::createEngine();
  auto* component = new VortelTalk::LauncherComponent();
  engine->getLiveObjectAPI()->getGlobalObject()->addComponent(component);
  component->release();
  // The component reaches the widget through this static; it is cleared right after so it never
  // points at the fixture's widget once the test ends.
  LauncherContext::setWelcomeWidget(widget);
  EXPECT_EQ(engine->evaluate(u"KVDUserEventNotify('SignedOutEvent')"), 0);
  LauncherContext::setWelcomeWidget(nullptr);
  engine->release();
  // The script's call reaches the movie the same way a direct handleKVDNotification does.
  EXPECT_EQ(world.callsTo(container), QStringList{"WelcomeScreen_HandleKVDNotification('SignedOutEvent')"});
}
