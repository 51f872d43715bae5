// The stand-in welcome movies that the build makes: played in player widgets
// through the stand-in player, they report to the host, send the host the
// calls of their buttons and show what the host sends them.
#include <QMouseEvent>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "mirla_test_support.h"

namespace {

using mirlatest::PlayerWorld;
using mirlatest::waitFor;

// Receives the movies' calls under the slot names and parameter types the
// welcome screen uses, and notes each one.
class WelcomeHost : public QObject {
  Q_OBJECT
 public:
  // Each slot appends one line here in arrival order; tests clear it before the calls they check.
  QStringList calls;

  void registerOn(QtMirlaPlayer& player) {
    // Pairs of the function name the movie calls and the slot of this object that receives it.
    static const std::pair<const char*, const char*> kFunctions[] = {
        {"WelcomeScreen_ContainerInitialized", "slotMirlaInit"},
        {"WelcomeScreen_ContainerShowWindow", "slotShowWindow"},
        {"WelcomeScreen_RequestAppClose", "slotMirlaRequestAppClose"},
        {"WelcomeScreen_SetPodGeometry", "slotWelcomeScreen_SetPodGeometry"},
        {"dynamicPodContainer_initModel", "slotDynamicPodContainer_initModel"},
        {"WelcomeScreen_UpdateStartupApp", "slotMirlaUpdateStartupApp"},
        {"WelcomeScreen_RequestOrganizer", "slotMirlaRequestOrganizer"},
        {"WelcomeScreen_RequestEditor", "slotMirlaRequestEditor"},
        {"WelcomeScreen_RequestCreate", "slotMirlaRequestCreate"},
        {"WelcomeScreen_RequestSharing", "slotMirlaRequestSharing"},
        {"invokeAction", "slotInvokeAction"},
        {"signinEventHandler", "slotSigninEvent"},
        {"forgetMeEventHandler", "slotForgetMeEvent"},
        {"PodPlayer_Created", "slotPodPlayer_Created"},
        {"PodEventDispatched", "slotPodEventDispatched"},
        {"WS_SetCurrentDynamicPodFileName", "slotSetCurrentDynamicPodFileName"},
    };
    // Registers every pair on the given player with this object as receiver.
    for (const auto& [function, slot] : kFunctions) player.registerCallback(function, this, slot);
  }

 public slots:
  void slotMirlaInit(bool app, int dragger, int left, int top, int right, int bottom) {
    // Bools print as 0 or 1, so the container's init call reads "init 0 32 668 6 691 25".
    calls << QString("init %1 %2 %3 %4 %5 %6").arg(app).arg(dragger).arg(left).arg(top).arg(right).arg(bottom);
  }
  void slotShowWindow(bool success) { calls << QString("show %1").arg(success); }
  void slotMirlaRequestAppClose() { calls << "close"; }
  void slotWelcomeScreen_SetPodGeometry(int x, int y, int w, int h) {
    calls << QString("pod geometry %1 %2 %3 %4").arg(x).arg(y).arg(w).arg(h);
  }
  // The model is kept as the movie passed it, so tests can compare it with the document they sent.
  void slotDynamicPodContainer_initModel(QString model) { calls << "pod model " + model; }
  void slotMirlaUpdateStartupApp(int app) { calls << QString("startup %1").arg(app); }
  void slotMirlaRequestOrganizer() { calls << "organizer"; }
  void slotMirlaRequestEditor() { calls << "editor"; }
  void slotMirlaRequestCreate() { calls << "create"; }
  void slotMirlaRequestSharing() { calls << "sharing"; }
  void slotInvokeAction(QString action) { calls << "action " + action; }
  void slotSigninEvent(QString result) { calls << "signin " + result; }
  void slotForgetMeEvent(QString result) { calls << "forget " + result; }
  void slotPodPlayer_Created() { calls << "pod created"; }
  // Type and data are joined by single spaces: "pod event podClicked tips.xml" is type podClicked
  // with data tips.xml.
  void slotPodEventDispatched(QString type, QString data) { calls << "pod event " + type + " " + data; }
  void slotSetCurrentDynamicPodFileName(QString name) { calls << "pod file " + name; }
};

QString requiredMovie(const char* name) {
  // Movies are found under bin/Required of the build directory that ZERIN_BINARY_DIR names at
  // compile time.
  return QString::fromStdString(std::string(ZERIN_BINARY_DIR) + "/bin/Required/") + QLatin1String(name);
}

// The child elements of a result document and their texts.
std::map<QString, QString> resultFields(const QString& document) {
  // A missing or differently named root gives a map holding only an "error" entry; otherwise each
  // direct child of result becomes an entry keyed by its name, a repeated name keeping the last
  // text.
  std::map<QString, QString> fields;
  QXmlStreamReader reader(document);
  if (!reader.readNextStartElement() || reader.name() != QLatin1String("result")) {
    return {{QStringLiteral("error"), QStringLiteral("no result element")}};
  }
  while (reader.readNextStartElement()) {
    const QString name = reader.name().toString();
    fields[name] = reader.readElementText();
  }
  // A parse error partway through keeps the fields read so far and adds its message under "error".
  if (reader.hasError()) fields[QStringLiteral("error")] = reader.errorString();
  return fields;
}

class WelcomeMovieTest : public ::testing::Test {
 protected:
  // Loads a movie from the build's "Required" folder into a shown player and
  // waits for its first frame on a surface.
  std::unique_ptr<QtMirlaPlayer> play(const char* name) {
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value; a
    // failed step is reported and the player is still returned.
    auto player = std::make_unique<QtMirlaPlayer>();
    EXPECT_TRUE(player->isBound());
    player->setPlayerOption(3);
    // loadMovie returns 0 for a readable movie; the widget test shows 1 for a file that cannot be
    // read.
    EXPECT_EQ(player->loadMovie(0, requiredMovie(name), true), 0) << name;
    // Callbacks are registered before the widget is shown and before any frame is waited for, so
    // calls the movie makes from then on find their slots.
    host.registerOn(*player);
    // The surface follows the widget, so sizing the widget to the movie makes the surface match
    // the movie's stage.
    player->resize(player->movieSize());
    player->show();
    // Entry 52 is logged when the widget hands the player a surface, as the widget test shows;
    // waiting for it means the player has somewhere to draw.
    EXPECT_TRUE(waitFor([&] { return !world.log("52").isEmpty(); }));
    return player;
  }

  void click(QtMirlaPlayer& player, QPoint at) {
    // A move first, then press and release at the same point, in the order a real click arrives.
    for (const QEvent::Type type : {QEvent::MouseMove, QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      // The buttons state is LeftButton for move and press and empty for release, since no button
      // is down after it.
      QMouseEvent event(type, at, player.mapToGlobal(at), Qt::LeftButton,
                        type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(&player, &event);
    }
  }

  // The texts the player changed since the log was cleared, without the
  // instance and item numbers.
  QStringList shown() const {
    QStringList texts;
    // section from index 2 drops the first two space-separated fields and keeps the rest whole,
    // inner spaces included, so "User: ann   signed in: true" survives.
    for (const QString& line : world.log("shows")) texts << line.section(QLatin1Char(' '), 2);
    return texts;
  }

  // Players made by play are locals of the test body, so they are destroyed before the world and
  // the host.
  PlayerWorld world;
  WelcomeHost host;
};

TEST_F(WelcomeMovieTest, ContainersReportReadyThenAskToBeShown) {
  for (const char* name : {"WelcomeScreenContainer.swf", "WelcomeScreenContainerPreAnnounce.swf"}) {
    // Names the movie in every failure within this iteration.
    SCOPED_TRACE(name);
    // Clearing the log and calls lets the second movie's checks see only its own traffic.
    world.clearLog();
    host.calls.clear();
    const auto container = play(name);
    EXPECT_EQ(world.log("script-error"), QStringList());
    EXPECT_EQ(container->movieSize(), QSize(700, 450));
    // The two host calls may come after the first frame, so they are waited for rather than read
    // at once.
    ASSERT_TRUE(waitFor([&] { return host.calls.size() >= 2; }));
    EXPECT_EQ(host.calls, (QStringList{"init 0 32 668 6 691 25", "show 1"}));
    const QString id = PlayerWorld::idOf(*container);
    // Entry cb22 holds, per call, the player's id and then the invoke document passed to the host,
    // in call order.
    const QStringList sent = world.log("cb22");
    ASSERT_GE(sent.size(), 2);
    // Arguments are sent as XML: false and true as empty elements, numbers as number elements, in
    // the order the slot receives them.
    EXPECT_EQ(sent[0], id + " <invoke name=\"WelcomeScreen_ContainerInitialized\" returntype=\"xml\"><arguments>"
                            "<false/><number>32</number><number>668</number><number>6</number><number>691</number>"
                            "<number>25</number></arguments></invoke>");
    EXPECT_EQ(sent[1], id + " <invoke name=\"WelcomeScreen_ContainerShowWindow\" returntype=\"xml\"><arguments>"
                            "<true/></arguments></invoke>");
  }
}

TEST_F(WelcomeMovieTest, ContainerButtonsSendTheirCalls) {
  const auto container = play("WelcomeScreenContainer.swf");
  // Waiting for the start-up calls first keeps them out of the per-button lists.
  ASSERT_TRUE(waitFor([&] { return host.calls.size() >= 2; }));
  struct Case {
    QPoint at;
    const char* call;
  };
  // Points are in widget coordinates on the 700x450 stage; a null call means the click must reach
  // no slot.
  const Case cases[] = {
      {{124, 141}, "organizer"},
      {{124, 197}, "editor"},
      {{124, 253}, "create"},
      {{124, 309}, "sharing"},
      {{124, 357}, "action idQuickFixMode"},
      {{408, 395}, "startup 0"},
      {{510, 395}, "startup 1"},
      {{620, 395}, "startup 2"},
      {{680, 16}, "close"},
      {{386, 435}, "forget <result/>"},
      {{400, 20}, nullptr},  // the dragger strip sends nothing
  };
  for (const Case& c : cases) {
    // Cleared per case so each click's calls are checked alone.
    host.calls.clear();
    click(*container, c.at);
    EXPECT_EQ(host.calls, c.call ? QStringList{c.call} : QStringList()) << c.at.x() << "," << c.at.y();
  }

  // Sign-in sends a successful result document for the demo account.
  host.calls.clear();
  // The sign-in document's exact text is not fixed, so its fields are parsed instead of compared.
  click(*container, {300, 435});
  ASSERT_EQ(host.calls.size(), 1);
  ASSERT_TRUE(host.calls[0].startsWith("signin "));
  // mid(7) drops the seven characters of "signin ".
  std::map<QString, QString> fields = resultFields(host.calls[0].mid(7));
  // Checked first so a parse failure shows its message; at() below throws for a missing field.
  EXPECT_EQ(fields.count("error"), 0u) << fields["error"].toStdString();
  EXPECT_EQ(fields.at("signin"), "success");
  EXPECT_EQ(fields.at("user_name"), "ann.demo");
  // Only the ticket's presence is checked, not its value.
  EXPECT_FALSE(fields.at("ticket_vector").isEmpty());
  EXPECT_EQ(fields.at("download_pref"), "true");
  EXPECT_EQ(fields.at("account_type_info"), "premium");
}

TEST_F(WelcomeMovieTest, ContainerShowsWhatTheHostSends) {
  const auto container = play("WelcomeScreenContainer.swf");
  ASSERT_TRUE(waitFor([&] { return host.calls.size() >= 2; }));
  // The editor launch button, which holds the click point 124,197 used above, and the fill colour
  // the button keeps around its label.
  const QRect edit(24, 174, 200, 46);
  const QRgb editColour = qRgb(0x3a, 0x8f, 0x5c);
  // Steps one frame and processes events so the player's blits are painted, then crops the grabbed
  // widget to the button.
  const auto editButton = [&] {
    mirlatest::stepFrame(*container);
    QCoreApplication::processEvents();
    return container->grab().toImage().copy(edit);
  };
  const QImage before = editButton();

  // Cleared so shown() lists only what the four calls below change.
  world.clearLog();
  QList<QVariant> buttons = {QString("Organisieren"), QString("Bearbeiten"), QString("Erstellen"),
                             QString("Weitergeben")};
  container->CallFunction("WelcomScreenHost_setLaunchButtonStrings", &buttons);
  QList<QVariant> locale = {QString("de_de")};
  container->CallFunction("WelcomScreenHost_setLocaleString", &locale);
  // Six strings; the shown line uses the first as the user name and the fourth as the signed-in
  // flag.
  QList<QVariant> account = {QString("ann"), QString("ticket"), QString("7"), QString("true"), QString("0"), QString()};
  container->CallFunction("WelcomScreenHost_setAccountInfo", &account);
  QList<QVariant> startup = {2};
  container->CallFunction("WelcomScreenHost_setStartupApp", &startup);
  // One text per launch button, then one each for locale, account and start-up choice, in call
  // order.
  EXPECT_EQ(shown(), (QStringList{"Organisieren", "Bearbeiten", "Erstellen", "Weitergeben", "Locale: de_de",
                                  "User: ann   signed in: true", "Start-up choice: 2"}));
  world.clearLog();
  // logout takes no arguments, so a null list is passed.
  container->CallFunction("logout", nullptr);
  EXPECT_EQ(shown(), QStringList{"Signed out"});

  // The new label is drawn on the button: its text differs from the old one,
  // and the button keeps its colour around the text.
  const QImage after = editButton();
  ASSERT_EQ(after.size(), edit.size());
  EXPECT_NE(after, before);
  // Every pixel that differs from the button colour counts as a label pixel.
  int textPixels = 0;
  for (int y = 0; y < after.height(); ++y) {
    for (int x = 0; x < after.width(); ++x) textPixels += after.pixel(x, y) != editColour;
  }
  // More than 40 such pixels means a label is drawn; fewer than a third of 200x46, so under 3066,
  // means the button colour still dominates.
  EXPECT_GT(textPixels, 40);
  EXPECT_LT(textPixels, after.width() * after.height() / 3);
  // Pixels near two opposite corners lie outside the label and keep the button colour.
  EXPECT_EQ(after.pixel(2, 2), editColour);
  EXPECT_EQ(after.pixel(edit.width() - 3, edit.height() - 5), editColour);
}

TEST_F(WelcomeMovieTest, ContainerWithPodsPlacesAndFeedsThePodPlayer) {
  const auto container = play("WelcomeScreenContainer.swf");
  ASSERT_TRUE(waitFor([&] { return host.calls.size() >= 2; }));
  host.calls.clear();
  // The file name carries an escaped ampersand, so the check below sees the document reach the
  // host unaltered.
  const QString document = "<dynamic_content_info><filelist><file>a&amp;b.xml</file></filelist></dynamic_content_info>";
  QList<QVariant> list = {document};
  container->CallFunction("WelcomScreenHost_setDynamicContentFileList", &list);
  // A file list makes the container place the pod area, 400x236 like the pod movie's own size,
  // then hand the same document, escape included, to the host's model slot.
  EXPECT_EQ(host.calls, (QStringList{"pod geometry 268 126 400 236", "pod model " + document}));

  world.clearLog();
  QList<QVariant> event = {QString("podClicked"), QString("tips.xml")};
  // An event from the host is shown by the container as its type and data.
  container->CallFunction("WelcomeScreen_PodEventDispatched", &event);
  EXPECT_EQ(shown(), QStringList{"Pod event: podClicked tips.xml"});
}

TEST_F(WelcomeMovieTest, ReducedContainerShowsTheBulletsInsteadOfPods) {
  const auto container = play("WelcomeScreenContainerPreAnnounce.swf");
  ASSERT_TRUE(waitFor([&] { return host.calls.size() >= 2; }));
  host.calls.clear();
  world.clearLog();
  QList<QVariant> list = {QString("<dynamic_content_info/>")};
  // The reduced container has no pod area, so a file list brings no geometry or model call.
  container->CallFunction("WelcomScreenHost_setDynamicContentFileList", &list);
  EXPECT_EQ(host.calls, QStringList());
  QList<QVariant> strings = {QString("Willkommen "), QString("Zwei"), QString("b1"),
                             QString("b2"),          QString("b3"),   QString("b4")};
  container->CallFunction("WelcomScreenHost_setMiniWelcomeScreenStrings", &strings);
  // All six strings are shown in order, the first one's trailing space kept.
  EXPECT_EQ(shown(), (QStringList{"Willkommen ", "Zwei", "b1", "b2", "b3", "b4"}));
}

TEST_F(WelcomeMovieTest, PodMovieReportsItselfAndItsEvents) {
  // The pod movie is 400x236, the size the full container gives its pod area.
  const auto pod = play("PodPlayer.swf");
  EXPECT_EQ(world.log("script-error"), QStringList());
  EXPECT_EQ(pod->movieSize(), QSize(400, 236));
  // Created is the pod movie's first report to the host.
  ASSERT_TRUE(waitFor([&] { return !host.calls.isEmpty(); }));
  EXPECT_EQ(host.calls, QStringList{"pod created"});

  host.calls.clear();
  world.clearLog();
  QList<QVariant> model = {QString("<dynamic_content_info/>")};
  // An empty model shows no pods, and the movie reports tips.xml as its current file.
  pod->CallFunction("dynamicPodContainer_initModel", &model);
  EXPECT_EQ(host.calls, QStringList{"pod file tips.xml"});
  EXPECT_EQ(shown(), QStringList{"No pods downloaded yet"});

  host.calls.clear();
  // A click at this point dispatches podClicked with the current file name.
  click(*pod, {200, 186});
  EXPECT_EQ(host.calls, QStringList{"pod event podClicked tips.xml"});
}

// The model as the launcher writes it: the pod movie lists the pods by name
// and place, never the document itself.
TEST_F(WelcomeMovieTest, PodMovieListsThePodsOfItsModel) {
  const auto pod = play("PodPlayer.swf");
  ASSERT_TRUE(waitFor([&] { return !host.calls.isEmpty(); }));
  // Only the file entries between head and tail change per case.
  const QString head =
      "<dynamic_content_info><application_name>tql</application_name><root_directory>C:\\Data\\Welcome Screen "
      "Pods\\</root_directory><last_shown_pod_file_name>tips.xml</last_shown_pod_file_name><filelist>";
  const QString tail = "</filelist></dynamic_content_info>";
  // Only entries ending in .metadata.xml are pods, named by what precedes that ending. Positions
  // count pods only, so Garden, the third file, is position 2. Several pods form one text
  // separated by a literal backslash and n, since "\\n" in C++ is those two characters. Without
  // pods the title loses its count.
  struct Case {
    const char* name;
    QString files;
    QStringList shown;
  } cases[] = {
      {"one pod", "<file>Demo Pod.metadata.xml</file>", {"Pods (1)", "Pod: Demo Pod (position 1)"}},
      {"other files left out, names as written",
       "<file>a&b.metadata.xml</file><file>notes.xml</file><file>Garden.metadata.xml</file>",
       {"Pods (2)", "Pod: a&b (position 1)\\nPod: Garden (position 2)"}},
      {"no pods", "", {"Pods", "No pods downloaded yet"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so each case's texts are checked alone.
    world.clearLog();
    QList<QVariant> model = {head + c.files + tail};
    pod->CallFunction("dynamicPodContainer_initModel", &model);
    EXPECT_EQ(shown(), c.shown);
  }
}
}  // namespace

#include "welcome_movies_test.moc"
