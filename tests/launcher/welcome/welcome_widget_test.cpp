// The welcome widget with small movies in the stand-in player: which movies
// it loads, the start-up calls, the window, dragging and cursors.
#include <QDir>
#include <QMouseEvent>

#include "launcher/app/ks_custom_dialog.h"
#include "launcher/app/startup.h"
#include "launcher/membership/membership_record.h"
#include "welcome_test_support.h"

using namespace welcometest;

namespace {

// The expected client id when the content library supplies none; it already includes the single
// quotes of the argument, so "setClientId(" + kDefaultClientId + ")" forms the whole expected call
// text.
const QString kDefaultClientId = QStringLiteral("'5c2e9a07-b41d-4f86-a3e0-7d9b1c64f2a8'");

// Cuts each recorded call down to the text before its first '(' so a test can compare call order
// without arguments; a call with no '(' gives indexOf -1, and left(-1) keeps the whole string.
QStringList namesOf(const QStringList& calls) {
  QStringList names;
  for (const QString& call : calls) names << call.left(call.indexOf(QLatin1Char('(')));
  return names;
}

// The twelve start-up calls in the order the container must receive them; the names mix two
// prefixes and must match the recorded calls character for character.
const QStringList kStartupNames = {"WelcomeScreenHost_setYorvServerURL",
                                   "WelcomeScreenHost_setOrvekServerURL",
                                   "setClientId",
                                   "WelcomScreenHost_setAccountInfo",
                                   "WelcomScreenHost_setLocaleString",
                                   "WelcomScreenHost_setStartupAppStrings",
                                   "WelcomScreenHost_setStartupApp",
                                   "WelcomScreenHost_setLaunchButtonStrings",
                                   "WelcomScreenHost_setMiniWelcomeScreenStrings",
                                   "WelcomScreenHost_setDynamicContentFileList",
                                   "WelcomScreenHost_setUserCachedInfo",
                                   "WelcomScreenHost_setPodData"};

// Arguments of WelcomeScreen_ContainerInitialized; as the drag test notes, 30 is the height of the
// drag strip and (600,6)-(619,25) are the close box corners.
const QList<QVariant> kInit = {false, 30, 600, 6, 619, 25};

// Each test gets a fresh WelcomeWorld and a BoxRecorder whose boxes vector gathers every alert
// raised, with its icon, title and text.
class WelcomeWidgetTest : public ::testing::Test {
 protected:
  WelcomeWorld world;
  launchertest::BoxRecorder boxes;
};

}  // namespace

// The start-up calls wait for two reports, PodPlayer_Created from the pod player and
// WelcomeScreen_ContainerInitialized from the container; the loop sends them in both orders.
TEST_F(WelcomeWidgetTest, StartupCallsGoOutOnceBothMoviesAreReadyInEitherOrder) {
  world.requiredMovies();
  for (const bool podFirst : {true, false}) {
    // Clears the log so each pass of the loop sees only the calls made by its own widget.
    world.clearLog();
    WelcomeWidget widget(nullptr, 1);
    WelcomeMirlaContainer* container = containerOf(widget);
    QtMirlaPlayer* pod = podPlayerOf(widget);
    ASSERT_NE(pod, nullptr);
    EXPECT_TRUE(podPlayerInUse);
    // Sends only the first report; the check after it shows that one report alone sends nothing to
    // the container.
    movieCalls(podFirst ? pod : container, podFirst ? "PodPlayer_Created" : "WelcomeScreen_ContainerInitialized",
               podFirst ? QList<QVariant>{} : kInit);
    EXPECT_TRUE(world.callsTo(container).isEmpty()) << podFirst;
    movieCalls(podFirst ? container : pod, podFirst ? "WelcomeScreen_ContainerInitialized" : "PodPlayer_Created",
               podFirst ? kInit : QList<QVariant>{});
    // No signed-in record is saved here, so setUserCachedInfo is left out and eleven names remain,
    // as the next test shows for a record without remember-me.
    QStringList signedOut = kStartupNames;
    signedOut.removeAll("WelcomScreenHost_setUserCachedInfo");
    EXPECT_EQ(namesOf(world.callsTo(container)), signedOut) << podFirst;

    // Each later report sends them all again, with the choice given at
    // construction.
    movieCalls(container, "WelcomeScreen_UpdateStartupApp", {0});
    int stored = -1;
    EXPECT_TRUE(readStartupApp(stored));
    EXPECT_EQ(stored, 0);
    // A later ContainerInitialized report sends all eleven calls again, so the log now holds the
    // list twice.
    movieCalls(container, "WelcomeScreen_ContainerInitialized", kInit);
    EXPECT_EQ(namesOf(world.callsTo(container)), signedOut + signedOut);
    // The resent setStartupApp still carries 1, the value given to the constructor, not the 0 just
    // stored.
    EXPECT_EQ(world.callsTo(container).filter("setStartupApp(").last(), "WelcomScreenHost_setStartupApp(1)");
    // The pod player receives none of the start-up calls; they all go to the container.
    EXPECT_TRUE(world.callsTo(pod).isEmpty());
  }
}

// Checks every argument of the start-up calls for a saved record, once with remember-me set and
// once without.
TEST_F(WelcomeWidgetTest, StartupCallsCarryTheRecordTheTextsAndTheContent) {
  world.requiredMovies();
  struct Case {
    bool signedIn;
    QStringList account;  // calls 4 and 11
  };
  const std::vector<Case> cases = {
      {true,
       {"WelcomScreenHost_setAccountInfo('ann', 'TKT', '4711', 'true', '0', '')",
        "WelcomScreenHost_setUserCachedInfo('Plus', '12')"}},
      {false, {"WelcomScreenHost_setAccountInfo('ann', 'TKT', '4711', 'false', '0', '')"}},
  };
  for (const Case& c : cases) {
    {
      MembershipRecord record;
      // With both domain names empty, the first two expected calls carry the default server host
      // names.
      record.setServerDomainName(QString());
      record.setOrvekServerDomainName(QString());
      record.setUserName("ann");
      record.setTicketVector("TKT");
      record.setUserId("4711");
      // Remember-me sets the fourth argument of setAccountInfo to 'true' or 'false' and decides
      // whether setUserCachedInfo is sent at all.
      record.setRememberMe(c.signedIn);
      record.setMembershipType("Plus");
      record.setMembershipDuration("12");
      // The '&' in the name checks escaping: it must appear as p&amp;1.xml in the dynamic content
      // document.
      record.setLastDynamicPodFileName("p&1.xml");
      record.save();
    }
    world.clearLog();
    // The constructor's startup choice of 2 shows up as setStartupApp(2).
    WelcomeWidget widget(nullptr, 2);
    movieCalls(podPlayerOf(widget), "PodPlayer_Created");
    movieCalls(containerOf(widget), "WelcomeScreen_ContainerInitialized", kInit);
    // The pods folder is escaped the same way the document embeds it in root_directory.
    const QString pods = podsFolder().toHtmlEscaped();
    QStringList want = {
        "WelcomeScreenHost_setYorvServerURL('api.photos.zerin.example')",
        "WelcomeScreenHost_setOrvekServerURL('photos.zerin.example')",
        "setClientId(" + kDefaultClientId + ")",
        c.account[0],
        "WelcomScreenHost_setLocaleString('en_us')",
        "WelcomScreenHost_setStartupAppStrings('Start up with', 'Organizer', 'Editor', 'Welcome Screen')",
        "WelcomScreenHost_setStartupApp(2)",
        "WelcomScreenHost_setLaunchButtonStrings('Organize', 'Edit', 'Create', 'Share')",
        "WelcomScreenHost_setMiniWelcomeScreenStrings('Welcome to Zerin Tessarine Quillory 6 ', 'Bring out the best "
        "in your photos! Creatively edit, quickly organize, and easily share your photos.', 'Take advantage of new "
        "editing and retouching capabilities', 'Save time with a new streamlined design', 'Make fun, unique photo "
        "fabrillas', 'Easily share on the web, mobile phones and more')",
        "WelcomScreenHost_setDynamicContentFileList('<dynamic_content_info><application_name>tql</application_name>"
        "<root_directory>" +
            pods +
            "</root_directory><last_shown_pod_file_name>p&amp;1.xml</last_shown_pod_file_name><filelist></filelist>"
            "</dynamic_content_info>')",
    };
    // The cached membership type and duration come after the content list and before the pod data,
    // and only when signed in.
    if (c.signedIn) want << c.account[1];
    // The pod data call is the same in both cases: 'unauthenticated', an empty string and six
    // zeros.
    want << "WelcomScreenHost_setPodData('unauthenticated', '', 0, 0, 0, 0, 0, 0)";
    EXPECT_EQ(world.callsTo(containerOf(widget)), want) << c.signedIn;
  }
}

// A "client-id" line in the content library catalogue replaces the default id; the id, written
// there without quotes, is sent quoted.
TEST_F(WelcomeWidgetTest, TheClientIdComesFromTheContentLibraryWhenItHasOne) {
  world.requiredMovies();
  world.catalogue("client-id 11111111-2222-3333-4444-555555555555\n");
  WelcomeWidget widget(nullptr, 2);
  movieCalls(podPlayerOf(widget), "PodPlayer_Created");
  movieCalls(containerOf(widget), "WelcomeScreen_ContainerInitialized", kInit);
  EXPECT_EQ(world.callsTo(containerOf(widget)).filter("setClientId"),
            QStringList{"setClientId('11111111-2222-3333-4444-555555555555')"});
}

// With "services 0" no pod player is made, podPlayerInUse stays false and the container loads a
// 640x400 movie.
TEST_F(WelcomeWidgetTest, WithoutContentServicesTheReducedMovieNeedsNoPodPlayer) {
  world.requiredMovies();
  world.catalogue("services 0\n");
  QWidget window;
  auto* widget = new WelcomeWidget(&window, 2);
  EXPECT_FALSE(podPlayerInUse);
  EXPECT_EQ(podPlayerOf(*widget), nullptr);
  EXPECT_EQ(containerOf(*widget)->movieSize(), QSize(640, 400)) << "the reduced movie";

  WelcomeMirlaContainer* container = containerOf(*widget);
  movieCalls(container, "WelcomeScreen_ContainerInitialized", kInit);
  // All eleven signed-out calls go out on the container's report alone, with no PodPlayer_Created
  // to wait for.
  EXPECT_EQ(namesOf(world.callsTo(container)).size(), 11) << "on the container's report alone";

  // Pod calls change nothing without a pod player; the pod file name comes
  // from the container.
  movieCalls(container, "WelcomeScreen_SetPodGeometry", {1, 2, 3, 4});
  movieCalls(container, "dynamicPodContainer_initModel", {QStringLiteral("<m/>")});
  movieCalls(container, "WelcomeScreenHost_showPod", {true});
  EXPECT_EQ(podPlayerOf(*widget), nullptr);
  // Without a pod player, the container's own WS_SetCurrentDynamicPodFileName still stores the
  // name in the membership record.
  movieCalls(container, "WS_SetCurrentDynamicPodFileName", {QStringLiteral("pod_3.xml")});
  EXPECT_EQ(MembershipRecord().lastDynamicPodFileName(), QStringLiteral("pod_3.xml"));

  // The window shows at the movie's size; the missing-files alert comes
  // first, then the update alert.
  EXPECT_FALSE(window.isVisible());
  // ShowWindow makes the hidden parent visible and sizes the widget to the movie, 640x400.
  movieCalls(container, "WelcomeScreen_ContainerShowWindow", {false});
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(widget->size(), QSize(640, 400));
  EXPECT_TRUE(boxes.boxes.empty()) << "the alerts wait until the movie's call has returned";
  // Processing queued events delivers the two alerts: a critical one about missing files, then one
  // titled "Update Required".
  QCoreApplication::processEvents();
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[0].icon, BoxIcon::Critical);
  EXPECT_TRUE(boxes.boxes[0].text.contains("missing file"));
  EXPECT_EQ(boxes.boxes[1].title, QStringLiteral("Update Required"));
  EXPECT_TRUE(window.isVisible()) << "the window stays";
}

// A KsCustomDialog shown by the movie takes the 700x450 movie size and is centred:
// QRect(0,0,700,450).center() is (349,224), so the position is the work area centre minus
// (349,224).
TEST_F(WelcomeWidgetTest, TheShownWindowTakesTheMoviesSizeAndIsCentred) {
  world.requiredMovies();
  KsCustomDialog window(2, false, nullptr, "w", false, 0);
  movieCalls(containerOf(*window.welcomeWidget()), "WelcomeScreen_ContainerShowWindow", {true});
  QCoreApplication::processEvents();
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.size(), QSize(700, 450));
  const QRect own(0, 0, 700, 450);
  EXPECT_EQ(window.pos(), workAreaRect().center() - own.center());
  EXPECT_TRUE(boxes.boxes.empty());
}

// Each movie is looked up first in Required, then in the locale folder; if either movie is
// missing, nothing loads and one alert is raised.
TEST_F(WelcomeWidgetTest, MoviesComeFromRequiredElseFromTheLocaleFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> movies;
    bool loads;
  };
  const std::vector<Case> cases = {
      {"locale folder",
       {"Locales/en_us/application_swfs/WelcomeScreenContainer.swf", "Locales/en_us/application_swfs/PodPlayer.swf"},
       true},
      {"container in Required, pod player in the locale folder",
       {"Required/WelcomeScreenContainer.swf", "Locales/en_us/application_swfs/PodPlayer.swf"},
       true},
      {"no pod player", {"Required/WelcomeScreenContainer.swf"}, false},
      {"no container", {"Required/PodPlayer.swf"}, false},
  };
  for (const Case& c : cases) {
    // A fresh world and alert recorder per case keep each case's movie files and alerts apart.
    WelcomeWorld own;
    launchertest::BoxRecorder alerts;
    // The movies are given the size 320x240 so the check below can tell whether the container's
    // movie was loaded.
    for (const std::string& movie : c.movies) own.movie(movie, 320, 240);
    QWidget window;
    // Each case's world ends its download as it goes; the next case's world
    // checks that it did.
    auto* widget = new WelcomeWidget(&window, 2);
    // The content download counts one in every case, even when loading fails.
    EXPECT_EQ(launchertest::contentDownloads().size(), 1) << c.what << ": the download starts in every case";
    // The container's movie is 320x240 exactly when the case's first file is a container; the "no
    // container" case lists only the pod player.
    EXPECT_EQ(containerOf(*widget)->movieSize() == QSize(320, 240), c.movies[0].find("Container") != std::string::npos)
        << c.what;
    // A failed load leaves the window shown until its alert has run, then closes it; a successful
    // load keeps the window hidden until the movie asks to show it.
    EXPECT_EQ(window.isVisible(), !c.loads) << c.what;
    QCoreApplication::processEvents();
    EXPECT_EQ(alerts.boxes.size(), c.loads ? 0u : 1u) << c.what;
    EXPECT_FALSE(window.isVisible()) << c.what << ": hidden, or closed after the alert";
  }
}

// The container's calls place, show and hide the pod player, and calls pass between the two
// movies.
TEST_F(WelcomeWidgetTest, PodPlayerFollowsTheContainersCalls) {
  world.requiredMovies();
  WelcomeWidget widget(nullptr, 2);
  WelcomeMirlaContainer* container = containerOf(widget);
  QtMirlaPlayer* pod = podPlayerOf(widget);
  // The pod player starts hidden.
  EXPECT_TRUE(pod->isHidden());

  // SetPodGeometry takes x, y, width and height and sets them exactly.
  movieCalls(container, "WelcomeScreen_SetPodGeometry", {10, 20, 150, 90});
  EXPECT_EQ(pod->geometry(), QRect(10, 20, 150, 90));
  // The pod player's own resize call changes only its size.
  movieCalls(pod, "PodPlayer_resize", {120, 80});
  EXPECT_EQ(pod->size(), QSize(120, 80));
  movieCalls(container, "WelcomeScreenHost_showPod", {true});
  EXPECT_FALSE(pod->isHidden());
  movieCalls(container, "WelcomeScreenHost_showPod", {false});
  EXPECT_TRUE(pod->isHidden());

  // initModel is passed to the pod player with its argument unchanged, and it also shows the pod
  // player, which was hidden just before.
  movieCalls(container, "dynamicPodContainer_initModel", {QStringLiteral("<model n='1'/>")});
  EXPECT_EQ(world.callsTo(pod), QStringList{"dynamicPodContainer_initModel('<model n='1'/>')"});
  EXPECT_FALSE(pod->isHidden()) << "the model shows the pod player";

  // A pod event goes to the container as WelcomeScreen_PodEventDispatched, with the '&' left as it
  // is.
  movieCalls(pod, "PodEventDispatched", {QStringLiteral("click"), QStringLiteral("a&b")});
  EXPECT_EQ(world.callsTo(container), QStringList{"WelcomeScreen_PodEventDispatched('click', 'a&b')"});
  // The pod player's file name report is stored in the membership record, just as the container's
  // is.
  movieCalls(pod, "WS_SetCurrentDynamicPodFileName", {QStringLiteral("pod_9.xml")});
  EXPECT_EQ(MembershipRecord().lastDynamicPodFileName(), QStringLiteral("pod_9.xml"));
  // The six pod indices are stored and readPodIndices returns them in the same order.
  movieCalls(container, "WelcomeScreen_UpdatePodIndices", {1, 2, 3, 4, 5, 6});
  int got[6] = {};
  readPodIndices(&got[0], &got[1], &got[2], &got[3], &got[4], &got[5]);
  EXPECT_EQ(std::vector<int>(got, got + 6), (std::vector<int>{1, 2, 3, 4, 5, 6}));
}

TEST_F(WelcomeWidgetTest, ThePodsDocumentEscapesNamesAndListsOnlyXmlFiles) {
  // Folder names need escaping too.
  const std::string machine = world.world.path("m&<x>");
  // The machine root path contains &, < and >, so the pods folder in the document needs escaping.
  std::filesystem::create_directories(machine);
  world.world.set("ZERIN_MACHINE_ROOT", machine);
  podPlayerInUse = true;
  const QString folder = podsFolder();
  struct Case {
    const char* what;
    QStringList files;
    QString list;
  };
  // The empty name creates only the folder. The names case is sorted without regard to case: a&b
  // comes before A<c because '&' sorts before '<', and both come before b. skip.swf is left out
  // because only .xml files are listed.
  const std::vector<Case> cases = {
      {"missing folder", {}, ""},
      {"empty folder", {""}, ""},
      {"names",
       {"b.xml", "a&b.xml", "A<c>.xml", "skip.swf"},
       "<file>a&amp;b.xml</file><file>A&lt;c&gt;.xml</file><file>b.xml</file>"},
  };
  for (const Case& c : cases) {
    // Removes the folder before each case; since mkpath runs only inside the file loop, the case
    // with no files leaves the folder absent.
    QDir(folder).removeRecursively();
    for (const QString& name : c.files) {
      QDir().mkpath(folder);
      // Opening a QFile for writing creates an empty file, and the temporary object closes it at
      // once.
      if (!name.isEmpty()) QFile(folder + name).open(QIODevice::WriteOnly);
    }
    const QString document = WelcomeWidget::dynamicContentDocument();
    QDomDocument parsed;
    // The document must still parse as XML with the special characters in the folder and file
    // names.
    EXPECT_TRUE(parsed.setContent(document)) << c.what;
    EXPECT_TRUE(document.contains("<filelist>" + c.list + "</filelist>")) << c.what << document.toStdString();
    // After parsing, root_directory holds the raw folder path, so the escaping must be exact.
    EXPECT_EQ(parsed.documentElement().firstChildElement("root_directory").text(), folder) << c.what;
  }
}

// A press drags the window only inside the strip at the top and outside the close box; the strip
// and box become known only when the movie reports them.
TEST_F(WelcomeWidgetTest, OnlyThePressesInTheStripOutsideTheCloseBoxDragTheWindow) {
  world.requiredMovies();
  QWidget window;
  window.setWindowFlags(Qt::FramelessWindowHint);
  auto* widget = new WelcomeWidget(&window, 2);
  window.move(100, 50);
  window.show();
  const QPoint top = window.mapToGlobal(QPoint(0, 0));
  const int t = top.y();

  // Before the movie reports its strip, nothing drags.
  widget->slotMirlaMouseDownEvent(top.x() + 5, t);
  widget->slotMirlaMouseMoveEvent(top.x() + 55, t + 10);
  EXPECT_EQ(window.mapToGlobal(QPoint(0, 0)), top);

  movieCalls(containerOf(*widget), "WelcomeScreen_ContainerInitialized", kInit);  // strip 30, box (600,6)-(619,25)
  struct Case {
    const char* what;
    QPoint press;  // in window coordinates
    bool drags;
  };
  // Rows 0 to 29 are in the strip and row 30 is not. The close box includes both corners, (600,6)
  // and (619,25), so x 620 is the first column beside it.
  const std::vector<Case> cases = {
      {"last row of the strip", {5, 29}, true},  {"first row below it", {5, 30}, false},
      {"close box corner", {600, 6}, false},     {"close box far corner", {619, 25}, false},
      {"beside the close box", {620, 25}, true}, {"top row", {0, 0}, true},
  };
  for (const Case& c : cases) {
    // The start point is read again for each case because a drag in the previous case moved the
    // window.
    const QPoint start = window.mapToGlobal(QPoint(0, 0));
    const QPoint press = start + c.press;
    widget->slotMirlaMouseDownEvent(press.x(), press.y());
    // A move of (7,3) after a dragging press moves the window by the same amount.
    widget->slotMirlaMouseMoveEvent(press.x() + 7, press.y() + 3);
    EXPECT_EQ(window.mapToGlobal(QPoint(0, 0)), c.drags ? start + QPoint(7, 3) : start) << c.what;
    // Releasing ends the drag, so the next case begins with no drag under way.
    widget->slotMirlaMouseUpEvent();
  }

  // The movie's dragger calls and Qt's mouse events drive the same drag; a
  // release reaching the container ends it wherever it is.
  WelcomeMirlaContainer* container = containerOf(*widget);
  const QPoint start = window.mapToGlobal(QPoint(0, 0));
  // The dragger press at start+(10,10), followed by a Qt move to start+(20,30), moves the window
  // by (10,20).
  movieCalls(container, "WelcomeScreen_MouseDownInDragger", {start.x() + 10, start.y() + 10});
  QMouseEvent move(QEvent::MouseMove, QPointF(20, 20), QPointF(start + QPoint(20, 30)), Qt::LeftButton, Qt::LeftButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(container, &move);
  EXPECT_EQ(window.mapToGlobal(QPoint(0, 0)), start + QPoint(10, 20));
  QMouseEvent release(QEvent::MouseButtonRelease, QPointF(300, 300), QPointF(start + QPoint(300, 300)), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  // The release lands far outside the strip, but it still ends the drag, so the later dragger move
  // leaves the window where it is.
  QCoreApplication::sendEvent(container, &release);
  const QPoint after = window.mapToGlobal(QPoint(0, 0));
  movieCalls(container, "WelcomeScreen_MouseMoveInDragger", {after.x() + 50, after.y() + 50});
  EXPECT_EQ(window.mapToGlobal(QPoint(0, 0)), after);
}

// Ids 0 and 1 give the arrow, ids 2, 3 and 5 the pointing hand, and ids 4 and -1 the I-beam; the
// final 0 checks that the arrow comes back.
TEST_F(WelcomeWidgetTest, CursorRequestsMapToQtCursors) {
  world.requiredMovies();
  WelcomeWidget widget(nullptr, 2);
  WelcomeMirlaContainer* container = containerOf(widget);
  const std::vector<std::pair<int, Qt::CursorShape>> cases = {
      {0, Qt::ArrowCursor}, {1, Qt::ArrowCursor},  {3, Qt::PointingHandCursor}, {5, Qt::PointingHandCursor},
      {4, Qt::IBeamCursor}, {-1, Qt::IBeamCursor}, {2, Qt::PointingHandCursor}, {0, Qt::ArrowCursor}};
  for (const auto& [id, shape] : cases) {
    widget.slotMirlaCursorChange(id);
    EXPECT_EQ(container->cursor().shape(), shape) << id;
  }
  // The pod player's requests set the container's cursor.
  QMetaObject::invokeMethod(podPlayerOf(widget), "cursorChangeRequest", Q_ARG(MPCursor, 4));
  EXPECT_EQ(container->cursor().shape(), Qt::IBeamCursor);
}

// Both close requests hide the window; it is shown first so the hiding can be seen.
TEST_F(WelcomeWidgetTest, TheMovieClosesTheWindow) {
  world.requiredMovies();
  for (const char* request : {"WelcomeScreen_RequestAppClose", "WelcomeScreen_SafeToQuit"}) {
    QWidget window;
    auto* widget = new WelcomeWidget(&window, 2);
    movieCalls(containerOf(*widget), "WelcomeScreen_ContainerShowWindow", {true});
    ASSERT_TRUE(window.isVisible());
    movieCalls(containerOf(*widget), request);
    EXPECT_FALSE(window.isVisible()) << request;
  }
}
