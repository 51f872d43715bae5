// The player widget: movie loading, the drawing surface, blits, and the input
// and cursor traffic between the widget and the player.
#include <QEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>

#include "mirla_test_support.h"

namespace {

using mirlatest::PlayerWorld;

// Each test gets a fresh player; the world records the log entries players write, by entry number.
class PlayerWidgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    player = std::make_unique<QtMirlaPlayer>();
    // ASSERT in SetUp skips the test body when the player is not bound.
    ASSERT_TRUE(player->isBound());
    // The id starts every log line this instance writes and tells them apart from other players'
    // lines.
    id = PlayerWorld::idOf(*player);
    // The callback table lets tests make, by handle, the calls the player would make into the
    // widget.
    table = mirlatest::hostCallbacks(*player);
  }

  void showAt(int width, int height) {
    player->resize(width, height);
    player->show();
    // Processing events delivers the show and resize, which create the surface.
    QCoreApplication::processEvents();
  }

  // The log lines of this widget's instance for one entry, without the id.
  QStringList entry(const QString& number) {
    QStringList found;
    // A line that is only the id becomes an empty string; lines of other instances, such as a
    // second player's, are left out.
    for (const QString& line : world.log(number)) {
      if (line == id) found << QString();
      else if (line.startsWith(id + " ")) found << line.mid(id.size() + 1);
    }
    return found;
  }

  QImage backBuffer() {
    QImage image(player->size(), QImage::Format_RGB32);
    // Starts black so any pixel paintInto leaves alone stays visible.
    image.fill(Qt::black);
    QPainter painter(&image);
    QPaintEvent event(player->rect());
    // Paints the whole widget rectangle through the widget's own paint path, without a screen.
    player->paintInto(&painter, &event);
    return image;
  }

  // The handle is the surface's address as an integer; before the first show it is 0, giving
  // nullptr.
  MirlaBitmap* bitmap() { return reinterpret_cast<MirlaBitmap*>(player->bitmapHandle()); }

  // Members are destroyed in reverse order, so the player goes before the world that records its
  // log.
  PlayerWorld world;
  std::unique_ptr<QtMirlaPlayer> player;
  QString id;
  MirlaHostCallbacks table;
};

TEST_F(PlayerWidgetTest, ConstructionState) {
  EXPECT_EQ(player->objectName(), "MirlaPlayer");
  // -1x-1 until a movie asks for a size.
  EXPECT_EQ(player->movieSize(), QSize(-1, -1));
  EXPECT_EQ(player->focusPolicy(), Qt::StrongFocus);
  EXPECT_TRUE(player->hasMouseTracking());
  EXPECT_TRUE(player->testAttribute(Qt::WA_NoSystemBackground));
  EXPECT_TRUE(player->testAttribute(Qt::WA_InputMethodEnabled));
  EXPECT_FALSE(player->traceCalls());
  // No surface exists until the widget is shown.
  EXPECT_EQ(player->bitmapHandle(), 0);
  EXPECT_TRUE(player->surfaceFlag());
}

TEST_F(PlayerWidgetTest, LoadMoviePaths) {
  struct Case {
    QString given;
    QString passed;
  } cases[] = {
      {"C:\\movies\\a.swf", "C:/movies/a.swf"},
      {"Required\\PodPlayer.swf", "Required/PodPlayer.swf"},
      {"/opt/zerin/Required/WelcomeScreenContainer.swf", "/opt/zerin/Required/WelcomeScreenContainer.swf"},
      {"http://example.com\\movies\\a.swf", "http://example.com\\movies\\a.swf"},
      {"HtTp://example.com\\a.swf", "HtTp://example.com\\a.swf"},
      {"https://example.com\\a.swf", "https://example.com/a.swf"},
      {"file:///C:\\movies\\a.swf", "file:///C:/movies/a.swf"},
      {QString::fromUtf8("C:\\fi\xc3\xa9lm\\a.swf"), QString::fromUtf8("C:/fi\xc3\xa9lm/a.swf")},
  };
  // Backslashes become slashes for drive paths, relative paths, https and file URLs; an http URL,
  // in any letter case, is passed exactly as given.
  for (const auto& c : cases) {
    world.clearLog();
    // None of these files exists: the player's "cannot read" comes back as it is.
    EXPECT_EQ(player->loadMovie(0, c.given, true), 1);
    // Entry 23's fields are the first loadMovie argument, the last argument as 0 or 1, then the
    // path; the call with 2 and false below gives "2 0 a.swf".
    EXPECT_EQ(entry("23"), QStringList{"0 1 " + c.passed});
  }
  world.clearLog();
  player->loadMovie(2, QString("a.swf"), false);
  EXPECT_EQ(entry("23"), QStringList{"2 0 a.swf"});
}

TEST_F(PlayerWidgetTest, SurfaceFollowsTheWidgetSize) {
  showAt(100, 80);
  // On first show entry 64 comes before entry 52, whose fields after the id start with width,
  // height, bytes per row and bits per pixel; a row is width x 4 bytes, so 100 gives 400.
  EXPECT_EQ(world.log().filter(QRegularExpression("^(52|64) ")),
            (QStringList{"64 " + id, "52 " + id + " 100 80 400 32 1 7 bits"}));
  ASSERT_NE(bitmap(), nullptr);
  EXPECT_EQ(bitmap()->width, 100);
  EXPECT_EQ(bitmap()->height, 80);

  world.clearLog();
  // Same size: no new surface is made and syncBitmap still reports a usable one.
  player->resize(100, 80);
  EXPECT_TRUE(player->syncBitmap());
  EXPECT_TRUE(world.log().isEmpty());

  // A real size change replaces the surface at once: 121 x 4 = 484 bytes per row.
  player->resize(121, 90);
  EXPECT_EQ(world.log(), (QStringList{"64 " + id, "52 " + id + " 121 90 484 32 1 7 bits"}));
  EXPECT_EQ(bitmap()->width, 121);
}

TEST_F(PlayerWidgetTest, SizeRequests) {
  showAt(200, 100);
  world.clearLog();
  struct Case {
    int width, height, result;
  } cases[] = {{200, 50, 0}, {300, 100, 0}, {200, 100, 0}, {300, 50, 1}, {0, 0, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(table.requestSize(player->handle(), c.width, c.height), c.result) << c.width << "x" << c.height;
    // Each request becomes the movie size, whatever it returned.
    EXPECT_EQ(player->movieSize(), QSize(c.width, c.height));
  }
  // No request changes the surface: it follows the widget, not the movie.
  EXPECT_TRUE(world.log().isEmpty());
  EXPECT_EQ(player->size(), QSize(200, 100));
}

TEST_F(PlayerWidgetTest, SyncWithoutBackBufferIsRefused) {
  // Before the first show there is no back buffer: sync fails, a blit still returns 0, and no
  // surface entry is logged.
  EXPECT_FALSE(player->syncBitmap());
  EXPECT_EQ(table.blitRect(player->handle(), 0, 0, 10, 10), 0);
  EXPECT_TRUE(entry("52").isEmpty());
}

// Fills the surface with a pattern that names each pixel's top-down place.
void fillPattern(MirlaBitmap* bitmap) {
  // Surface rows are stored bottom-up, so top-down row y sits at row height - 1 - y.
  for (int y = 0; y < bitmap->height; ++y) {
    auto* row = reinterpret_cast<quint32*>(bitmap->bits.get() + (bitmap->height - 1 - y) * bitmap->stride);
    // Each pixel holds y << 8 | x, such as 0x0203 for x 3, y 2.
    for (int x = 0; x < bitmap->width; ++x) row[x] = quint32(y << 8 | x);  // alpha left 0
  }
}

TEST_F(PlayerWidgetTest, BlitCopiesTheRectangleTopDownWithAlpha) {
  showAt(64, 48);
  ASSERT_NE(bitmap(), nullptr);
  // Pixels the blit leaves alone show the widget's background colour.
  const QRgb background = player->palette().color(player->backgroundRole()).rgb();
  fillPattern(bitmap());
  // Copies x 10 to 29 and y 5 to 11.
  EXPECT_EQ(table.blitRect(player->handle(), 10, 5, 20, 7), 0);
  const QImage image = backBuffer();
  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      const bool inside = x >= 10 && x < 30 && y >= 5 && y < 12;
      // Inside, the blit restores top-down row order and sets alpha to 0xff, which the pattern
      // left 0.
      const QRgb expected = inside ? 0xff000000u | quint32(y << 8 | x) : background;
      ASSERT_EQ(image.pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(PlayerWidgetTest, BlitIsClippedAndSchedulesOnlyWhatItCopied) {
  showAt(40, 30);
  fillPattern(bitmap());
  // Collects the region of every paint event so the test sees what each blit scheduled.
  struct PaintCounter : QObject {
    QRegion painted;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
      return false;
    }
  } counter;
  player->installEventFilter(&counter);
  // Paints from the show are flushed and then forgotten before the cases.
  QCoreApplication::processEvents();
  counter.painted = QRegion();

  // In the 40x30 widget, empty or negative sizes copy nothing; rectangles over an edge are
  // clipped, -5,-5 10x10 to 0,0 5x5 and 35,25 100x100 to 35,25 5x5; rectangles fully outside or at
  // the int limits copy nothing.
  struct Case {
    int x, y, w, h;
    QRect copied;
  } cases[] = {
      {0, 0, 0, 10, QRect()},
      {0, 0, 10, 0, QRect()},
      {-5, -5, 10, 10, QRect(0, 0, 5, 5)},
      {35, 25, 100, 100, QRect(35, 25, 5, 5)},
      {40, 0, 5, 5, QRect()},
      {-10, 0, 5, 5, QRect()},
      {INT_MAX, INT_MAX, INT_MAX, INT_MAX, QRect()},
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, QRect()},
      {1, 1, -5, 3, QRect()},
  };
  for (const auto& c : cases) {
    // Every blit returns 0, whatever it copied.
    EXPECT_EQ(table.blitRect(player->handle(), c.x, c.y, c.w, c.h), 0);
    QCoreApplication::processEvents();
    // The scheduled repaint covers exactly the copied rectangle.
    EXPECT_EQ(counter.painted.boundingRect(), c.copied) << c.x << "," << c.y << " " << c.w << "x" << c.h;
    counter.painted = QRegion();
  }
  player->removeEventFilter(&counter);
}

// A widget laid over the player (the pod player over the container) leaves
// the player's paint region in pieces: each shows the back buffer, and the
// widget on top keeps its own pixels.
TEST_F(PlayerWidgetTest, PaintAroundAWidgetLaidOver) {
  showAt(64, 48);
  fillPattern(bitmap());
  const QRect over(20, 10, 16, 12);
  // A child of the player, so the player deletes it.
  auto* overlay = new QWidget(player.get());  // goes with the player
  overlay->setGeometry(over);
  QPalette colours = overlay->palette();
  colours.setColor(overlay->backgroundRole(), Qt::magenta);
  overlay->setPalette(colours);
  overlay->setAutoFillBackground(true);
  overlay->show();
  QCoreApplication::processEvents();
  // The whole pattern is copied to the back buffer before the grab.
  ASSERT_EQ(table.blitRect(player->handle(), 0, 0, 64, 48), 0);

  struct RegionRecorder : QObject {
    int mostPieces = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::Paint) {
        // Keeps the largest rectangle count of any paint region; above one means the player's
        // region was cut around the overlay.
        mostPieces = std::max(mostPieces, static_cast<int>(static_cast<QPaintEvent*>(e)->region().rectCount()));
      }
      return false;
    }
  } recorder;
  player->installEventFilter(&recorder);
  const QImage shown = player->grab().toImage();
  player->removeEventFilter(&recorder);
  ASSERT_GT(recorder.mostPieces, 1);

  for (int y = 0; y < 48; ++y) {
    for (int x = 0; x < 64; ++x) {
      // Magenta inside the overlay, the blitted pattern with full alpha elsewhere.
      const QRgb expected = over.contains(x, y) ? QColor(Qt::magenta).rgb() : 0xff000000u | quint32(y << 8 | x);
      ASSERT_EQ(shown.pixel(x, y), expected) << x << "," << y;
    }
  }
}

TEST_F(PlayerWidgetTest, BlitAfterAHiddenResizeStaysInsideTheBackBuffer) {
  showAt(50, 40);
  player->hide();
  player->resize(80, 60);  // the resize event waits for the next show
  // The blit already fits 80x60: the back buffer follows the widget size before the resize event
  // arrives.
  EXPECT_EQ(table.blitRect(player->handle(), 0, 0, 80, 60), 0);
  ASSERT_NE(bitmap(), nullptr);
  EXPECT_EQ(bitmap()->width, 80);
  EXPECT_EQ(backBuffer().size(), QSize(80, 60));
  player->show();
  QCoreApplication::processEvents();
  fillPattern(bitmap());
  table.blitRect(player->handle(), 0, 0, 80, 60);
  // After the show, the bottom-right pixel holds its pattern value, so the buffer kept the 80x60
  // size.
  EXPECT_EQ(backBuffer().pixel(79, 59), 0xff000000u | (59u << 8 | 79u));
}

TEST_F(PlayerWidgetTest, RepaintAndBackgroundRequests) {
  showAt(30, 20);
  // Rectangles larger than the widget, even at the int limits, are accepted with 0.
  EXPECT_EQ(table.repaintRect(player->handle(), 0, 0, 20, 30), 0);
  EXPECT_EQ(table.repaintRect(player->handle(), INT_MIN, INT_MIN, INT_MAX, INT_MAX), 0);
  // Sets the palette's background colour and turns on auto-fill.
  EXPECT_EQ(table.setBackgroundColor(player->handle(), 10, 20, 30), 0);
  EXPECT_EQ(player->palette().color(player->backgroundRole()), QColor(10, 20, 30));
  EXPECT_TRUE(player->autoFillBackground());
  // A resize paints the new back buffer in that colour.
  player->resize(31, 20);
  // The new column at x 30 is filled with the set colour.
  EXPECT_EQ(backBuffer().pixel(30, 19), QColor(10, 20, 30).rgb());

  int w = 0, h = 0;
  EXPECT_EQ(table.getSize(player->handle(), &w, &h), 0);
  EXPECT_EQ(QSize(w, h), QSize(31, 20));
  // Null out-pointers are accepted.
  EXPECT_EQ(table.getSize(player->handle(), nullptr, nullptr), 0);
  EXPECT_TRUE(table.queryFlag(player->handle()));
  // The handle given to the player equals the surface's address.
  EXPECT_EQ(table.bitmapHandle(player->handle()), reinterpret_cast<intptr_t>(bitmap()));
}

// A new back buffer holds the background colour the widget had when it was
// resized, whenever it is first painted or blitted into: a colour set in
// between does not reach it, one set before the resize does.
TEST_F(PlayerWidgetTest, ANewBackBufferHoldsTheColourOfItsResize) {
  // Runs twice on the same player: once with the new buffer painted first, once blitted into
  // first.
  struct Case {
    const char* name;
    bool blitFirst;
  };
  for (const Case& c : {Case{"painted first", false}, Case{"blitted first", true}}) {
    SCOPED_TRACE(c.name);
    // In the second run the widget is already 30x20 from the first run's last resize.
    showAt(30, 20);
    ASSERT_EQ(table.setBackgroundColor(player->handle(), 10, 20, 30), 0);
    player->resize(32, 20);
    // Set after the resize, so this colour must not reach the new buffer.
    ASSERT_EQ(table.setBackgroundColor(player->handle(), 200, 0, 0), 0);
    if (c.blitFirst) {
      fillPattern(bitmap());
      ASSERT_EQ(table.blitRect(player->handle(), 0, 0, 4, 4), 0);
    }
    const QImage image = backBuffer();
    EXPECT_EQ(image.pixel(31, 19), QColor(10, 20, 30).rgb());
    // The blit overwrites the 4x4 corner with the pattern; without it that pixel holds the resize
    // colour too.
    EXPECT_EQ(image.pixel(3, 3), c.blitFirst ? 0xff000000u | quint32(3 << 8 | 3) : QColor(10, 20, 30).rgb());
    // The next resize takes the colour of then.
    player->resize(30, 20);
    // This resize comes after the red was set, so the new buffer is red.
    EXPECT_EQ(backBuffer().pixel(29, 19), QColor(200, 0, 0).rgb());
  }
}

TEST_F(PlayerWidgetTest, CursorRequestsBecomeSignals) {
  QSignalSpy spy(player.get(), SIGNAL(cursorChangeRequest(MPCursor)));
  // Cursor numbers, -1 and 99 included, go out in the signal unchanged and each call returns 0.
  for (int cursor : {0, 3, -1, 99}) EXPECT_EQ(table.setCursor(player->handle(), cursor), 0);
  ASSERT_EQ(spy.count(), 4);
  EXPECT_EQ(spy.at(1).at(0).toInt(), 3);
  EXPECT_EQ(spy.at(3).at(0).toInt(), 99);
  // The widget's own cursor is still Qt's.
  player->setCursor(Qt::PointingHandCursor);
  EXPECT_EQ(player->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_EQ(spy.count(), 4);
}

TEST_F(PlayerWidgetTest, MouseEventsReachThePlayer) {
  showAt(100, 100);
  world.clearLog();
  const struct {
    QEvent::Type type;
    QPoint at;
  } events[] = {
      {QEvent::MouseButtonPress, {10, 20}}, {QEvent::MouseMove, {11, 21}}, {QEvent::MouseButtonRelease, {12, 22}}};
  for (const auto& e : events) {
    // Buttons empty on release, as for a real click.
    QMouseEvent event(e.type, e.at, player->mapToGlobal(e.at), Qt::LeftButton,
                      e.type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(player.get(), &event);
  }
  // One line per event: 0 for the press, 2 for the move, 1 for the release, then widget
  // coordinates.
  EXPECT_EQ(entry("4"), (QStringList{"0 10 20", "2 11 21", "1 12 22"}));
}

TEST_F(PlayerWidgetTest, KeysReachThePlayerAsVirtualKeys) {
  // A second focusable widget beside the player, so that Tab has somewhere
  // to go if the player let it.
  QWidget window;
  // The layout reparents the player into window.
  auto* layout = new QVBoxLayout(&window);
  layout->addWidget(player.get());
  // This second player is owned by window.
  layout->addWidget(new QtMirlaPlayer);
  window.show();
  player->setFocus();
  // A press logs "5 code 0", a produced character "7 char 0", a release "6 code 0". Keypad 5 sends
  // code 101 but the same character 53 as the main-row 5; Delete's text makes no character; keys
  // without a code, like é, send only their character; Alt combinations, Alt and F10 send nothing.
  struct Case {
    const char* label;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    QStringList sent;
  } cases[] = {
      {"letter", Qt::Key_A, Qt::NoModifier, "a", {"5 65 0", "7 97 0", "6 65 0"}},
      {"shifted letter", Qt::Key_A, Qt::ShiftModifier, "A", {"5 65 0", "7 65 0", "6 65 0"}},
      {"control letter", Qt::Key_C, Qt::ControlModifier, "\x03", {"5 67 0", "7 3 0", "6 67 0"}},
      {"shift key", Qt::Key_Shift, Qt::NoModifier, "", {"5 16 0", "6 16 0"}},
      {"tab stays in the widget", Qt::Key_Tab, Qt::NoModifier, "\t", {"5 9 0", "7 9 0", "6 9 0"}},
      {"backtab", Qt::Key_Backtab, Qt::ShiftModifier, "", {"5 9 0", "6 9 0"}},
      {"return", Qt::Key_Return, Qt::NoModifier, "\r", {"5 13 0", "7 13 0", "6 13 0"}},
      {"backspace", Qt::Key_Backspace, Qt::NoModifier, "\b", {"5 8 0", "7 8 0", "6 8 0"}},
      {"escape", Qt::Key_Escape, Qt::NoModifier, "\x1b", {"5 27 0", "7 27 0", "6 27 0"}},
      {"arrow", Qt::Key_Left, Qt::NoModifier, "", {"5 37 0", "6 37 0"}},
      {"delete makes no character", Qt::Key_Delete, Qt::NoModifier, "\x7f", {"5 46 0", "6 46 0"}},
      {"function key", Qt::Key_F5, Qt::NoModifier, "", {"5 116 0", "6 116 0"}},
      {"keypad digit", Qt::Key_5, Qt::KeypadModifier, "5", {"5 101 0", "7 53 0", "6 101 0"}},
      {"digit", Qt::Key_5, Qt::NoModifier, "5", {"5 53 0", "7 53 0", "6 53 0"}},
      {"shifted digit", Qt::Key_Exclam, Qt::ShiftModifier, "!", {"5 49 0", "7 33 0", "6 49 0"}},
      {"symbol", Qt::Key_BracketLeft, Qt::NoModifier, "[", {"5 219 0", "7 91 0", "6 219 0"}},
      {"key without a code", Qt::Key_Eacute, Qt::NoModifier, "\u00e9", {"7 233 0"}},
      {"alt combination", Qt::Key_F, Qt::AltModifier, "f", {}},
      {"alt key", Qt::Key_Alt, Qt::NoModifier, "", {}},
      {"F10 is a system key", Qt::Key_F10, Qt::NoModifier, "", {}},
  };
  for (const auto& c : cases) {
    world.clearLog();
    QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
    QKeyEvent release(QEvent::KeyRelease, c.key, c.modifiers, c.text);
    QCoreApplication::sendEvent(player.get(), &press);
    QCoreApplication::sendEvent(player.get(), &release);
    EXPECT_EQ(entry("4"), c.sent) << c.label;
    // The press is accepted exactly when anything was sent.
    EXPECT_EQ(press.isAccepted(), !c.sent.isEmpty()) << c.label;
    // Focus never leaves the player, Tab included.
    EXPECT_EQ(window.focusWidget(), player.get()) << c.label;
  }
  // Taking the player out of window before window is destroyed keeps window from deleting a widget
  // the unique_ptr owns.
  player->setParent(nullptr);
}

TEST_F(PlayerWidgetTest, CharactersGoOutPerUtf16Unit) {
  world.clearLog();
  // Key 0 carries no code, so only characters go out: é as 233, and the emoji as its two UTF-16
  // surrogates 55357 and 56832.
  QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\xc3\xa9\xf0\x9f\x98\x80"));
  QCoreApplication::sendEvent(player.get(), &press);
  // An auto-repeated release sends nothing.
  QKeyEvent repeatRelease(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, "a", true);
  QCoreApplication::sendEvent(player.get(), &repeatRelease);
  QInputMethodEvent commit;
  // Input-method text goes out as characters too: € as 8364.
  commit.setCommitString(QString::fromUtf8("\xe2\x82\xac"));
  QCoreApplication::sendEvent(player.get(), &commit);
  EXPECT_EQ(entry("4"), (QStringList{"7 233 0", "7 55357 0", "7 56832 0", "7 8364 0"}));
}

TEST_F(PlayerWidgetTest, FocusLossReachesThePlayer) {
  world.clearLog();
  QFocusEvent in(QEvent::FocusIn, Qt::TabFocusReason);
  // Focus in logs nothing.
  QCoreApplication::sendEvent(player.get(), &in);
  QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
  QCoreApplication::sendEvent(player.get(), &out);
  // Focus out is logged as entry 39 with only the id.
  EXPECT_EQ(world.log(), QStringList{"39 " + id});
}

}  // namespace
