// A generated movie playing in a player widget through the stand-in player:
// loading, calls in both directions, buttons and what the widget shows.
#include <QDeadlineTimer>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "mirla_test_support.h"
#include "support/fifo_watchdog.h"

namespace {

using mirlatest::PlayerWorld;
using mirlatest::waitFor;

class Host : public QObject {
  Q_OBJECT
 public:
  QStringList calls;

 public slots:
  void movieStarted(int number, qreal real, QString text, bool flag) {
    calls << QString("movieStarted %1 %2 %3 %4").arg(number).arg(real).arg(text).arg(flag);
  }
  void echoed(QString text, int number) { calls << QString("echoed %1 %2").arg(text).arg(number); }
  void clicked() { calls << "clicked"; }
};

class MoviePlaybackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player = std::make_unique<QtMirlaPlayer>();
    ASSERT_TRUE(player->isBound());
  }

  void send(QEvent::Type type, QPoint at) {
    QMouseEvent event(type, at, player->mapToGlobal(at), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(player.get(), &event);
  }

  PlayerWorld world;
  std::unique_ptr<QtMirlaPlayer> player;
  Host host;
};

const char* const kScript = R"(# the movie's behaviour
frame 1 <invoke name="movieStarted" returntype="xml"><arguments><number>42</number><number>4.5</number><string><![CDATA[gr)"
                            "\xc3\xbc\xc3\x9f"
                            R"(e]]></string><true/></arguments></invoke>
on Echo <invoke name="echoed" returntype="xml"><arguments>$1$2</arguments></invoke>
reply Echo <string>got it</string>
button 10 10 100 30 3 CC3300 <invoke name="clicked" returntype="xml"><arguments/></invoke>
this line is not understood
)";

TEST_F(MoviePlaybackTest, MoviePlaysAndTalksWithTheHost) {
  mirswf::MovieOptions options;
  options.width = 320;
  options.height = 200;
  options.frameRate = 30;
  options.frameCount = 10;
  options.red = 0x33, options.green = 0x66, options.blue = 0x99;
  const QString path = world.movie("welcome.swf", options, QString::fromUtf8(kScript));

  player->setPlayerOption(3);
  player->setTraceCalls(true);
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  EXPECT_EQ(player->movieSize(), QSize(320, 200));
  EXPECT_EQ(world.log("script-error").size(), 1);
  player->registerCallback("movieStarted", &host, "movieStarted");
  player->registerCallback("echoed", &host, "echoed");
  player->registerCallback("clicked", &host, "clicked");
  player->resize(player->movieSize());
  player->show();

  // The movie's first frame calls the host with typed arguments.
  ASSERT_TRUE(waitFor([&] { return !host.calls.isEmpty(); }));
  EXPECT_EQ(host.calls, QStringList{QString::fromUtf8("movieStarted 42 4.5 gr\xc3\xbc\xc3\x9f"
                                                      "e 1")});

  // A host call reaches the movie; its reaction comes back at once, and its
  // reply is the call's result.
  host.calls.clear();
  QList<QVariant> arguments = {QString("a]]>b"), 7};
  EXPECT_EQ(player->CallFunction("Echo", &arguments), "<string>got it</string>");
  EXPECT_EQ(host.calls, QStringList{"echoed a]]>b 7"});
  EXPECT_EQ(player->CallFunction("Unknown", nullptr), "");

  // The frames show the movie's background, its button at the top, and are
  // the right way up.
  ASSERT_TRUE(waitFor([&] { return world.log("52").size() >= 1; }));
  EXPECT_EQ(mirlatest::stepFrame(*player), 0);
  QCoreApplication::processEvents();
  const QImage shot = player->grab().toImage();
  ASSERT_EQ(shot.size(), QSize(320, 200));
  EXPECT_EQ(shot.pixel(60, 30), qRgb(0xcc, 0x33, 0x00));
  EXPECT_EQ(shot.pixel(60, 170), qRgb(0x33, 0x66, 0x99));
  EXPECT_EQ(shot.pixel(300, 190), qRgb(0x33, 0x66, 0x99));

  // The button asks for its cursor while the mouse is over it, and a click
  // on it calls the host.
  QSignalSpy cursors(player.get(), SIGNAL(cursorChangeRequest(MPCursor)));
  host.calls.clear();
  send(QEvent::MouseMove, {50, 20});
  send(QEvent::MouseButtonPress, {50, 20});
  send(QEvent::MouseButtonRelease, {52, 22});
  send(QEvent::MouseMove, {200, 150});
  send(QEvent::MouseButtonPress, {200, 150});
  send(QEvent::MouseButtonRelease, {50, 20});
  EXPECT_EQ(host.calls, QStringList{"clicked"});
  ASSERT_EQ(cursors.count(), 2);
  EXPECT_EQ(cursors.at(0).at(0).toInt(), 3);
  EXPECT_EQ(cursors.at(1).at(0).toInt(), 0);
}

TEST_F(MoviePlaybackTest, MovieFilesTheReaderAcceptsOrRefuses) {
  mirswf::MovieOptions plain;
  plain.width = 120;
  plain.height = 90;
  plain.red = 1, plain.green = 2, plain.blue = 3;
  mirswf::MovieOptions packed = plain;
  packed.compressed = true;
  mirswf::MovieOptions noBackground = plain;
  noBackground.hasBackground = false;
  const QString fws = world.movie("plain.swf", plain);
  const QString cws = world.movie("packed.swf", packed);
  const QString bare = world.movie("bare.swf", noBackground);
  const auto write = [&](const char* name, const QByteArray& bytes) {
    QFile file(QString::fromStdString(world.path(name)));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return file.fileName();
  };
  const QString lzma = write("lzma.swf", QByteArray("ZWS\x0d\x20\x00\x00\x00", 8) + QByteArray(32, 'x'));
  const QString image = write("image.swf", "GIF89a\x01\x00\x01\x00");
  const QString badZlib = write("bad.swf", QByteArray("CWS\x0a\x40\x00\x00\x00", 8) + QByteArray(16, '\x55'));

  struct Case {
    QString path;
    int result;
    QStringList sizeAndColour;
  } cases[] = {
      {fws, 0, {"120 90 -> 1", "1 2 3"}},
      {cws, 0, {"120 90 -> 1", "1 2 3"}},
      {"file://" + cws, 0, {"120 90 -> 1", "1 2 3"}},
      {bare, 0, {"120 90 -> 1"}},
      {lzma, 3, {}},
      {image, 3, {}},
      {badZlib, 3, {}},
      {QString::fromStdString(world.path("missing.swf")), 1, {}},
      {"http://example.com/movie.swf", 1, {}},
  };
  const QString id = PlayerWorld::idOf(*player);
  for (const auto& c : cases) {
    world.clearLog();
    EXPECT_EQ(player->loadMovie(0, c.path, true), c.result) << qPrintable(c.path);
    QStringList seen;
    for (const QString& line : world.log("cb6")) seen << line.mid(id.size() + 1);
    for (const QString& line : world.log("cb5")) seen << line.mid(id.size() + 1);
    EXPECT_EQ(seen, c.sizeAndColour) << qPrintable(c.path);
  }
}

// A named pipe in a movie's place, or in its script's, would keep the
// player waiting for ever: it is refused at once instead.
TEST_F(MoviePlaybackTest, ANamedPipeInAMoviesOrScriptsPlaceIsNotWaitedOn) {
  mirswf::MovieOptions options;
  options.width = 120;
  options.height = 90;
  const std::string pipe = world.path("pipe.swf");
  ASSERT_TRUE(testsupport::plantFifo(pipe));
  const QString movie = world.movie("scripted.swf", options);
  const std::string script = movie.toStdString() + ".script";
  ASSERT_TRUE(testsupport::plantFifo(script));
  const QString id = PlayerWorld::idOf(*player);
  world.clearLog();
  EXPECT_TRUE(testsupport::endsWithoutWaitingOn({pipe, script}, [&] {
    EXPECT_EQ(player->loadMovie(0, QString::fromStdString(pipe), true), 1);
    EXPECT_EQ(player->loadMovie(0, movie, true), 0) << "the movie plays without its script";
  }));
  EXPECT_EQ(world.log("load-failed"),
            QStringList{id + " cannot read " + QString::fromStdString(pipe) + " (" + QString::fromStdString(pipe) +
                        ": a named pipe, not a regular file)"});
  EXPECT_EQ(world.log("script-error"),
            QStringList{id + " " + QString::fromStdString(script) + ": a named pipe, not a regular file"});
}

TEST_F(MoviePlaybackTest, HostCallsReachTheMovieAsSent) {
  QList<QVariant> arguments = {42, 4.5, QString("x"), true, QString("a]]>b")};
  EXPECT_EQ(player->CallFunction("f", &arguments), "");
  const QString id = PlayerWorld::idOf(*player);
  EXPECT_EQ(world.log("85"),
            QStringList{id + " <invoke name=\"f\" returntype=\"javascript\"><arguments><number>42</number>"
                             "<number>4.5</number><string><![CDATA[x]]></string><true/>"
                             "<string><![CDATA[a]]]]><![CDATA[>b]]></string></arguments></invoke>"});
}

TEST_F(MoviePlaybackTest, ADestroyedPlayerHearsNothingMore) {
  mirswf::MovieOptions options;
  options.width = 40;
  options.height = 30;
  options.frameRate = 100;
  options.frameCount = 3;
  const QString path = world.movie("short.swf", options, "frame 2 <invoke name=\"clicked\"><arguments/></invoke>\n");
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  player->registerCallback("clicked", &host, "clicked");
  player->resize(40, 30);
  player->show();
  ASSERT_TRUE(waitFor([&] { return !host.calls.isEmpty(); }));

  const QString id = PlayerWorld::idOf(*player);
  player.reset();
  const int linesAtDestruction = static_cast<int>(world.log().size());
  EXPECT_EQ(world.log().last(), "3 " + id);
  // Several frame periods later the player has called back nothing.
  QDeadlineTimer quiet(300);
  while (!quiet.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(world.log().size(), linesAtDestruction);
}

// The ink of a text drawn on a plain background: its bounding box and how
// much of it lies in the box's top and bottom quarters.
struct Ink {
  QRect box;
  int top = 0;
  int bottom = 0;
};

Ink inkOf(const QImage& image, const QRect& area, QRgb background) {
  Ink ink;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (image.pixel(x, y) != background) ink.box |= QRect(x, y, 1, 1);
    }
  }
  const int quarter = ink.box.height() / 4;
  for (int y = ink.box.top(); y <= ink.box.bottom(); ++y) {
    for (int x = ink.box.left(); x <= ink.box.right(); ++x) {
      if (image.pixel(x, y) == background) continue;
      if (y < ink.box.top() + quarter) ++ink.top;
      if (y > ink.box.bottom() - quarter) ++ink.bottom;
    }
  }
  return ink;
}

TEST_F(MoviePlaybackTest, TextLinesLabelsAndBoxesAreDrawnUpright) {
  mirswf::MovieOptions options;
  options.width = 300;
  options.height = 120;
  const QString path = world.movie("text.swf", options,
                                   "text 40 10 60 000000 T\n"
                                   "from Caption $1\n"
                                   "button 180 20 100 80 0 000080 <invoke name=\"x\"/>\n"
                                   "label T\n"
                                   "box 290 -10 100 40 ff0000\n");
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  EXPECT_EQ(world.log("script-error"), QStringList());
  player->resize(player->movieSize());
  player->show();
  ASSERT_TRUE(waitFor([&] { return !world.log("52").isEmpty(); }));
  const auto shot = [&] {
    mirlatest::stepFrame(*player);
    QCoreApplication::processEvents();
    return player->grab().toImage();
  };

  // The line's "T" has its bar at the top: far more ink there than at the
  // foot of its stem. Drawn upside down it would be the other way round.
  const QRgb white = qRgb(255, 255, 255), navy = qRgb(0, 0, 0x80);
  const Ink line = inkOf(shot(), QRect(30, 0, 140, 120), white);
  ASSERT_FALSE(line.box.isEmpty());
  EXPECT_TRUE(QRect(34, 6, 110, 80).contains(line.box)) << line.box.x() << "," << line.box.y();
  EXPECT_GE(line.box.height(), 30);
  EXPECT_GT(line.top, 2 * line.bottom);

  // A box past the frame's edges is cut at them.
  const QImage frame = shot();
  EXPECT_EQ(frame.pixel(299, 0), qRgb(255, 0, 0));
  EXPECT_EQ(frame.pixel(290, 29), qRgb(255, 0, 0));
  EXPECT_EQ(frame.pixel(290, 30), white);
  EXPECT_EQ(frame.pixel(289, 0), white);

  // The label is centred in its button, in a colour that stands out.
  const Ink label = inkOf(shot(), QRect(180, 20, 100, 80), navy);
  ASSERT_FALSE(label.box.isEmpty());
  EXPECT_LT(std::abs(label.box.center().x() - 230), 4);
  EXPECT_LT(std::abs(label.box.center().y() - 60), 6);
  EXPECT_GT(label.top, 2 * label.bottom);

  // The line shows what the host sent: a wider text.
  QList<QVariant> caption = {QString("TTT")};
  player->CallFunction("Caption", &caption);
  EXPECT_EQ(world.log("shows"), QStringList{PlayerWorld::idOf(*player) + " 0 TTT"});
  const Ink wider = inkOf(shot(), QRect(30, 0, 140, 120), white);
  EXPECT_GT(wider.box.width(), 2 * line.box.width());
}

// Every frame shows the background and what the script draws, nothing more:
// no mark of the player's own in any corner, whatever the frame.
TEST_F(MoviePlaybackTest, FramesShowOnlyWhatTheScriptDraws) {
  mirswf::MovieOptions options;
  options.width = 120;
  options.height = 80;
  options.frameCount = 12;
  options.red = 0x33, options.green = 0x66, options.blue = 0x99;
  const QString path = world.movie("plain.swf", options, "box 60 10 40 30 00aa00\n");
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  player->resize(player->movieSize());
  player->show();
  ASSERT_TRUE(waitFor([&] { return !world.log("52").isEmpty(); }));
  const QRect box(60, 10, 40, 30);
  for (int step = 0; step < 12; ++step) {
    ASSERT_EQ(mirlatest::stepFrame(*player), 0);
    QCoreApplication::processEvents();
    const QImage shot = player->grab().toImage();
    ASSERT_EQ(shot.size(), QSize(120, 80));
    for (int y = 0; y < shot.height(); ++y) {
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb expected = box.contains(x, y) ? qRgb(0, 0xaa, 0) : qRgb(0x33, 0x66, 0x99);
        ASSERT_EQ(shot.pixel(x, y), expected) << "step " << step << " at " << x << "," << y;
      }
    }
  }
}

// The rows of ink in an image area: each band of lines with ink, top to
// bottom.
QList<QPair<int, int>> inkBands(const QImage& image, const QRect& area, QRgb background) {
  QList<QPair<int, int>> bands;
  bool inBand = false;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    bool ink = false;
    for (int x = area.left(); x <= area.right() && !ink; ++x) ink = image.pixel(x, y) != background;
    if (ink && !inBand) bands.append({y, y});
    if (ink) bands.last().second = y;
    inBand = ink;
  }
  return bands;
}

TEST_F(MoviePlaybackTest, LongLinesEndBeforeTheMovieEdgeAndRowsStack) {
  mirswf::MovieOptions options;
  options.width = 200;
  options.height = 120;
  const QString path = world.movie("rows.swf", options,
                                   "text 20 4 14 000000 -\n"
                                   "from Caption $1\n"
                                   "text 20 40 14 000000 -\n"
                                   "each List 1 item * 3 row $#\n"
                                   "button 150 100 40 16 0 000080 <invoke name=\"x\"/>\n"
                                   "label -\n"
                                   "from Caption $1\n");
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  EXPECT_EQ(world.log("script-error"), QStringList());
  player->resize(player->movieSize());
  player->show();
  ASSERT_TRUE(waitFor([&] { return !world.log("52").isEmpty(); }));
  QList<QVariant> caption = {QString(40, u'W')};
  player->CallFunction("Caption", &caption);
  QList<QVariant> list = {QString("<item>a</item><item>b</item><item>c</item><item>d</item>")};
  player->CallFunction("List", &list);
  mirlatest::stepFrame(*player);
  QCoreApplication::processEvents();
  const QImage shot = player->grab().toImage();
  const QRgb white = qRgb(255, 255, 255), navy = qRgb(0, 0, 0x80);

  // The long line is cut short with room to spare on the right, as on its
  // left; so is the label, inside its button.
  const Ink line = inkOf(shot, QRect(0, 0, 200, 30), white);
  ASSERT_FALSE(line.box.isEmpty());
  EXPECT_GE(line.box.left(), 20);
  EXPECT_GT(line.box.right(), 150) << "cut short, not left out";
  EXPECT_LE(line.box.right(), 200 - 12);
  const Ink label = inkOf(shot, QRect(150, 100, 40, 16), navy);
  ASSERT_FALSE(label.box.isEmpty());
  EXPECT_GE(label.box.left(), 151);
  EXPECT_LE(label.box.right(), 188);

  // Three rows, one under the other, the fourth element left out.
  const auto bands = inkBands(shot, QRect(0, 36, 200, 64), white);
  ASSERT_EQ(bands.size(), 3) << "rows drawn";
  for (int i = 1; i < 3; ++i) EXPECT_GT(bands[i].first, bands[i - 1].second);
}

// The benchmarks' bare pipeline: the stand-in paints the frame it would give
// the host into a caller's own surface instead, and tells the host nothing.
TEST_F(MoviePlaybackTest, AFramePaintedAsideLeavesTheHostAlone) {
  mirswf::MovieOptions options;
  options.width = 120;
  options.height = 80;
  options.frameRate = 1.0 / 256;  // after the first frame, the next in minutes
  options.frameCount = 1;         // every frame the same
  const QString path = world.movie("aside.swf", options,
                                   "frame 1 <invoke name=\"shown\"><arguments/></invoke>\n"
                                   "text 10 40 20 000000 Tq\n"
                                   "box 60 10 40 30 00aa00\n");
  ASSERT_EQ(player->loadMovie(0, path, true), 0);
  player->resize(player->movieSize());
  player->show();
  // The window is shown and the movie's own first frame has come; its timer
  // then waits for minutes, so that only the calls below paint.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
  ASSERT_TRUE(waitFor([&] { return !world.log("52").isEmpty() && !world.log("cb22").isEmpty(); }));
  QCoreApplication::processEvents();
  ASSERT_EQ(mirlatest::stepFrame(*player), 0);
  QCoreApplication::processEvents();
  auto* surface = reinterpret_cast<MirlaBitmap*>(player->bitmapHandle());
  ASSERT_NE(surface, nullptr);
  const size_t bytes = static_cast<size_t>(surface->stride) * static_cast<size_t>(surface->height);
  const QByteArray hostFrame(reinterpret_cast<const char*>(surface->bits.get()), static_cast<qsizetype>(bytes));
  const QImage shown = player->grab().toImage();

  // The host's surface and back buffer must stay as they are.
  std::memset(surface->bits.get(), 0, bytes);
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  player->installEventFilter(&counter);
  world.clearLog();

  QImage plain(120, 80, QImage::Format_RGB32);
  plain.fill(Qt::black);
  MirlaSurface aside;
  std::memset(&aside, 0, sizeof aside);
  aside.bits = plain.bits();
  aside.width = 120;
  aside.height = 80;
  aside.bitsPerPixel = 32;
  aside.stride = static_cast<int32_t>(plain.bytesPerLine());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(mirlatest::stepFrameInto(player->handle(), &aside), 0);
    QCoreApplication::processEvents();
    // Row for row what the host's surface got, bottom-up like it.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(plain.constBits()), static_cast<qsizetype>(bytes)), hostFrame);
    plain.fill(Qt::black);
  }
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(surface->bits.get()), static_cast<qsizetype>(bytes)),
            QByteArray(static_cast<qsizetype>(bytes), '\0'));
  EXPECT_EQ(player->grab().toImage(), shown);
  EXPECT_EQ(world.log(), QStringList());
  player->removeEventFilter(&counter);

  // Nothing is painted for a stranger or into a surface it cannot use.
  MirlaPlayerHandle stranger{0, nullptr};
  EXPECT_EQ(mirlatest::stepFrameInto(&stranger, &aside), 2);
  EXPECT_EQ(mirlatest::stepFrameInto(player->handle(), nullptr), 2);
  MirlaSurface noBits = aside;
  noBits.bits = nullptr;
  MirlaSurface narrow = aside;
  narrow.stride = 4;
  MirlaSurface sixteenBits = aside;
  sixteenBits.bitsPerPixel = 16;
  for (const MirlaSurface* unusable : {&noBits, &narrow, &sixteenBits}) {
    EXPECT_EQ(mirlatest::stepFrameInto(player->handle(), unusable), 2);
  }
  EXPECT_EQ(plain.pixel(0, 0), qRgb(0, 0, 0));
}

// What the widget shows of a frame is, pixel for pixel, the frame the player
// paints: the same frame painted into a plain surface of the player's own,
// turned the right way up. Antialiased text, boxes cut at the edges and an
// odd width leave no room for a path that paints something close to it.
TEST_F(MoviePlaybackTest, TheWidgetShowsThePlayersOwnFrame) {
  struct Case {
    const char* name;
    int width, height;
    bool hasBackground;
    const char* script;
  } cases[] = {
      {"texts, a button and boxes", 300, 160, true,
       "text 12 8 18 203040 Welcome back\n"
       "text 12 40 11 806040 A line of small print, with commas; and digits 0123456789\n"
       "button 180 100 100 40 0 336699 <invoke name=\"x\"/>\n"
       "label Open\n"
       "box 250 -10 80 30 ff0000\n"
       "box -5 120 40 60 00aa00\n"},
      {"odd size, no background", 121, 77, false, "box 3 5 7 11 102030\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    player = std::make_unique<QtMirlaPlayer>();
    mirswf::MovieOptions options;
    options.width = c.width;
    options.height = c.height;
    options.hasBackground = c.hasBackground;
    options.red = 0xf0, options.green = 0xe8, options.blue = 0xd8;
    options.frameRate = 1.0 / 256;  // after the first frame, the next in minutes
    options.frameCount = 1;         // every frame the same
    const QString path = world.movie(std::string(c.name) + ".swf", options, c.script);
    ASSERT_EQ(player->loadMovie(0, path, true), 0);
    ASSERT_EQ(world.log("script-error"), QStringList());
    player->resize(player->movieSize());
    player->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(player.get()));
    ASSERT_TRUE(waitFor([&] { return player->bitmapHandle() != 0; }));
    ASSERT_EQ(mirlatest::stepFrame(*player), 0);
    QCoreApplication::processEvents();
    const QImage shown = player->grab().toImage().convertToFormat(QImage::Format_RGB32);

    QImage own(c.width, c.height, QImage::Format_RGB32);
    own.fill(Qt::black);
    MirlaSurface surface;
    std::memset(&surface, 0, sizeof surface);
    surface.bits = own.bits();
    surface.width = c.width;
    surface.height = c.height;
    surface.bitsPerPixel = 32;
    surface.stride = static_cast<int32_t>(own.bytesPerLine());
    ASSERT_EQ(mirlatest::stepFrameInto(player->handle(), &surface), 0);
    const QImage upright = own.mirrored(false, true);
    ASSERT_EQ(shown.size(), upright.size());
    for (int y = 0; y < upright.height(); ++y) {
      for (int x = 0; x < upright.width(); ++x) {
        ASSERT_EQ(shown.pixel(x, y), upright.pixel(x, y)) << x << "," << y;
      }
    }
  }
}

}  // namespace

#include "movie_test.moc"
