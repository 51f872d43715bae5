/*
 * Drives platform::desktop against a private Xvfb display: each fixture test starts a server,
 * points DISPLAY at it and uses an XClient to create windows and set properties, then checks what
 * enumWindows reports. The helpers enumerated, only and withWindow turn the callback-based walk
 * into ordered id lists or a single-window lookup that stops the walk once the window is met. The
 * tests cover the order of the walk with and without a window manager's lists, title and class
 * decoding, the minimised state, transient popups, and the requests that bring a window forward.
 */
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/temp_world.h"
#include "support/x_client.h"
#include "support/xvfb_server.h"

namespace {

namespace desktop = platform::desktop;

// The callback returns true for every window, so the walk visits all of them and the ids come out
// in the order met.
std::vector<desktop::WindowId> enumerated() {
  std::vector<desktop::WindowId> ids;
  desktop::enumWindows([&ids](const desktop::Window& window) {
    ids.push_back(window.id());
    return true;
  });
  return ids;
}

// `ids` with only the windows of `ours`, in the order met.
std::vector<desktop::WindowId> only(const std::vector<desktop::WindowId>& ids, const std::vector<xcb_window_t>& ours) {
  std::vector<desktop::WindowId> out;
  for (const auto id : ids) {
    if (std::find(ours.begin(), ours.end(), id) != ours.end()) out.push_back(id);
  }
  return out;
}

// Runs `action` on the window `id` met during an enumeration.
bool withWindow(xcb_window_t id, const std::function<void(const desktop::Window&)>& action) {
  bool found = false;
  // Returning false after the match stops the walk; found records whether the window was met at
  // all, which the callers assert.
  desktop::enumWindows([&](const desktop::Window& window) {
    if (window.id() != id) return true;
    action(window);
    found = true;
    return false;
  });
  return found;
}

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without Xvfb the fixture skips instead of failing.
    if (!testsupport::XvfbServer::installed()) GTEST_SKIP() << "needs Xvfb: " << testsupport::XvfbServer::kProgram;
    xvfb = std::make_unique<testsupport::XvfbServer>();
    ASSERT_TRUE(xvfb->running()) << xvfb->failure();
    // DISPLAY is set through world so that desktop connects to this server.
    world.set("DISPLAY", xvfb->display());
    x = std::make_unique<testsupport::XClient>(xvfb->display());
    ASSERT_TRUE(x->ok());
  }

  // Plays a window manager that lists `stacking` (bottom first) and `clients`.
  void announceWindowManager(const std::vector<uint32_t>& stacking, const std::vector<uint32_t>& clients) {
    // The check window names itself and the root names it; enumWindows treats this pair as a live
    // window manager, and the last step of AWindowManagersListsReplaceTheRootsChildren breaks it
    // by removing the self-reference.
    const xcb_window_t check = x->createWindow("wm", "wm", "wm", false);
    x->setCardinals(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
    x->setCardinals(x->root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
    // An empty list leaves its property unset rather than set empty, so a test can offer only one
    // of the two lists.
    if (!stacking.empty()) x->setCardinals(x->root(), "_NET_CLIENT_LIST_STACKING", "WINDOW", stacking);
    if (!clients.empty()) x->setCardinals(x->root(), "_NET_CLIENT_LIST", "WINDOW", clients);
    // sync makes sure the server holds the properties before the next enumeration reads them.
    x->sync();
    checkWindow = check;
  }

  testsupport::TempWorld world;
  std::unique_ptr<testsupport::XvfbServer> xvfb;
  std::unique_ptr<testsupport::XClient> x;
  xcb_window_t checkWindow = XCB_NONE;
};

}  // namespace

TEST(DesktopWithoutDisplayTest, FindsNothing) {
  testsupport::TempWorld world;
  // With DISPLAY unset and with it set to ":4091", enumWindows must return false without ever
  // calling back.
  for (const char* display : {"", ":4091"}) {
    if (*display) world.set("DISPLAY", display);
    else world.unset("DISPLAY");
    bool visited = false;
    EXPECT_FALSE(desktop::enumWindows([&visited](const desktop::Window&) { return visited = true; })) << display;
    EXPECT_FALSE(visited) << display;
  }
}

TEST_F(DesktopTest, WithoutAWindowManagerTheRootsChildrenComeTopmostFirst) {
  // Windows made later stack higher, so the expected order is c, b, a; raising a moves it alone to
  // the top, giving a, c, b.
  const xcb_window_t a = x->createWindow("A", "a", "A");
  const xcb_window_t b = x->createWindow("B", "b", "B", false);  // hidden windows count too
  const xcb_window_t c = x->createWindow("C", "c", "C");
  EXPECT_EQ(only(enumerated(), {a, b, c}), (std::vector<desktop::WindowId>{c, b, a}));
  x->raise(a);
  EXPECT_EQ(only(enumerated(), {a, b, c}), (std::vector<desktop::WindowId>{a, c, b}));

  int visits = 0;
  desktop::enumWindows([&visits](const desktop::Window&) {
    ++visits;
    return false;
  });
  EXPECT_EQ(visits, 1) << "false stops the walk";
}

TEST_F(DesktopTest, AWindowManagersListsReplaceTheRootsChildren) {
  const xcb_window_t a = x->createWindow("A", "a", "A");
  const xcb_window_t b = x->createWindow("B", "b", "B");
  const xcb_window_t c = x->createWindow("C", "c", "C");

  // The stacking list is given bottom first, {a, c}, and comes out reversed, c then a; b is left
  // out because neither list names it.
  announceWindowManager({a, c}, {c, a});
  EXPECT_EQ(only(enumerated(), {a, b, c}), (std::vector<desktop::WindowId>{c, a})) << "stacking list, topmost first";

  // With the stacking list gone, the client list is used in its own order, b then a.
  x->deleteProperty(x->root(), "_NET_CLIENT_LIST_STACKING");
  x->setCardinals(x->root(), "_NET_CLIENT_LIST", "WINDOW", {b, a});
  x->sync();
  EXPECT_EQ(only(enumerated(), {a, b, c}), (std::vector<desktop::WindowId>{b, a})) << "client list as given";

  // A check window that no longer names itself: the manager has gone.
  x->deleteProperty(checkWindow, "_NET_SUPPORTING_WM_CHECK");
  x->sync();
  // The client list is still on the root, yet without a check window that names itself the walk
  // falls back to the root's children, topmost first.
  EXPECT_EQ(only(enumerated(), {a, b, c}), (std::vector<desktop::WindowId>{c, b, a}));
}

TEST_F(DesktopTest, ReadsTitlesAndClasses) {
  struct Case {
    const char* what;
    std::map<std::string, std::pair<std::string, std::string>> properties;  // name -> {type, bytes}
    std::u16string title;
    std::u16string className;
  };
  // WM_CLASS holds the instance and then the class, each NUL-terminated; className is the second
  // string.
  const std::string wmClass("inst\0Klass\0", 11);
  // Titles prefer a non-empty _NET_WM_NAME, then WM_NAME, read as Latin-1 when typed STRING and as
  // UTF-8 when typed UTF8_STRING; malformed UTF-8 becomes U+FFFD as the expected titles show, and
  // a class needs a second string but not its final NUL.
  const std::vector<Case> cases = {
      {"UTF-8 title wins over WM_NAME",
       {{"_NET_WM_NAME", {"UTF8_STRING", "Bienvenue \xC3\xA0 \xF0\x9F\x93\xB7"}},
        {"WM_NAME", {"STRING", "old"}},
        {"WM_CLASS", {"STRING", wmClass}}},
       u"Bienvenue \u00E0 \U0001F4F7",
       u"Klass"},
      {"Latin-1 WM_NAME alone", {{"WM_NAME", {"STRING", "caf\xE9"}}}, u"caf\u00E9", u""},
      {"UTF-8 WM_NAME alone", {{"WM_NAME", {"UTF8_STRING", "caf\xC3\xA9"}}}, u"caf\u00E9", u""},
      {"bad UTF-8 is replaced, not refused",
       {{"_NET_WM_NAME",
         {"UTF8_STRING",
          "a\xC3(b\xE0\x80\x80"
          "c\xFF"}}},
       u"a\uFFFD(b\uFFFD\uFFFD\uFFFDc\uFFFD",
       u""},
      {"empty _NET_WM_NAME falls back",
       {{"_NET_WM_NAME", {"UTF8_STRING", ""}}, {"WM_NAME", {"STRING", "w"}}},
       u"w",
       u""},
      {"class without its closing NUL", {{"WM_CLASS", {"STRING", std::string("i\0cls", 5)}}}, u"", u"cls"},
      {"WM_CLASS of one string has no class", {{"WM_CLASS", {"STRING", "only"}}}, u"", u""},
      {"nothing at all", {}, u"", u""},
  };
  for (const auto& c : cases) {
    // The window is made with raw xcb calls rather than createWindow, so it carries only the
    // properties of its case.
    const xcb_window_t w = xcb_generate_id(x->connection());
    xcb_create_window(x->connection(), XCB_COPY_FROM_PARENT, w, x->root(), 0, 0, 10, 10, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    for (const auto& [name, value] : c.properties) x->setString(w, name, value.first, value.second);
    x->sync();
    ASSERT_TRUE(withWindow(w, [&c](const desktop::Window& window) {
      EXPECT_EQ(window.title(), c.title) << c.what;
      EXPECT_EQ(window.className(), c.className) << c.what;
    })) << c.what;
  }
}

TEST_F(DesktopTest, MinimisedByEitherStateProperty) {
  const xcb_window_t shown = x->createWindow("s", "s", "S");
  const xcb_window_t iconic = x->createWindow("i", "i", "I");
  x->minimise(iconic);
  const xcb_window_t hidden = x->createWindow("h", "h", "H", false);
  // _NET_WM_STATE_HIDDEN is listed after another state, so the check must search the whole atom
  // list.
  x->setCardinals(hidden, "_NET_WM_STATE", "ATOM", {x->atom("_NET_WM_STATE_ABOVE"), x->atom("_NET_WM_STATE_HIDDEN")});
  const xcb_window_t withdrawn = x->createWindow("w", "w", "W", false);
  // A WM_STATE holding 0 counts as not minimised, so the state value is read, not just the
  // presence of the property.
  x->setCardinals(withdrawn, "WM_STATE", "WM_STATE", {0, XCB_NONE});
  x->sync();
  const std::vector<std::pair<xcb_window_t, bool>> expected = {
      {shown, false}, {iconic, true}, {hidden, true}, {withdrawn, false}};
  for (const auto& [w, minimised] : expected) {
    ASSERT_TRUE(withWindow(w, [&](const desktop::Window& window) { EXPECT_EQ(window.isMinimised(), minimised) << w; }));
  }
}

TEST_F(DesktopTest, TheLastActivePopupIsTheTopmostShownTransient) {
  const xcb_window_t owner = x->createWindow("owner", "o", "O");
  const xcb_window_t lonely = x->createWindow("lonely", "l", "L");
  const xcb_window_t older = x->createWindow("box 1", "b", "B");
  const xcb_window_t newer = x->createWindow("box 2", "b", "B");
  const xcb_window_t closed = x->createWindow("box 3", "b", "B", false);
  // All three boxes are transient for owner, but closed is created hidden, so the topmost shown
  // transient is newer.
  for (const xcb_window_t box : {older, newer, closed}) {
    x->setCardinals(box, "WM_TRANSIENT_FOR", "WINDOW", {owner});
  }
  x->sync();
  desktop::WindowId popup = XCB_NONE;
  ASSERT_TRUE(withWindow(owner, [&popup](const desktop::Window& w) { popup = w.lastActivePopup().id(); }));
  EXPECT_EQ(popup, newer);
  // A window without transients is its own last active popup.
  ASSERT_TRUE(withWindow(lonely, [&popup](const desktop::Window& w) { popup = w.lastActivePopup().id(); }));
  EXPECT_EQ(popup, lonely);
}

TEST_F(DesktopTest, BringingForwardRestoresRaisesAndAsksForActivation) {
  const xcb_window_t target = x->createWindow("target", "t", "T");
  const xcb_window_t box = x->createWindow("box", "t", "T");
  x->setCardinals(box, "WM_TRANSIENT_FOR", "WINDOW", {target});
  const xcb_window_t other = x->createWindow("other", "o", "O");
  // Before the calls, target is minimised and not viewable, and other stands above box.
  x->minimise(target);
  ASSERT_FALSE(x->viewable(target));
  ASSERT_TRUE(x->above(other, box));

  // The calls run inside the enumeration callback in the order activate, raise, restore, then
  // raising the popup, which must leave box above target.
  ASSERT_TRUE(withWindow(target, [](const desktop::Window& w) {
    const desktop::Window popup = w.lastActivePopup();
    w.activate();
    w.raise();
    w.restore();
    popup.raise();
  }));
  // enumWindows has waited for the display to carry the requests out.
  EXPECT_TRUE(x->viewable(target));
  EXPECT_TRUE(x->above(target, other));
  EXPECT_TRUE(x->above(box, target));
  // The activation request is polled with waitFor, and exactly one must arrive, for target; other
  // stays viewable, so nothing else was hidden to bring target forward.
  EXPECT_TRUE(testsupport::waitFor([&] { return x->activationRequested(target); }));
  EXPECT_EQ(x->activationRequests(), std::vector<xcb_window_t>{target});
  EXPECT_TRUE(x->viewable(other));
}
