// Finding the top-level windows of the user's desktop and bringing one of
// them to the front, on X11.
//
// The display is the one named by DISPLAY. With a window manager (one that
// announces itself through _NET_SUPPORTING_WM_CHECK) the windows are its
// client list; without one they are the root window's children. Without a
// display nothing is found and nothing is done.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace platform::desktop {

// An X11 window id; 0 is no window.
using WindowId = uint32_t;

struct Session;

// One top-level window met during enumWindows; valid only inside the call
// that handed it out.
class Window {
 public:
  Window(const Session* session, WindowId id) : session_(session), id_(id) {}

  WindowId id() const { return id_; }

  // The title (_NET_WM_NAME, else WM_NAME) as UTF-16; empty when it has none.
  // Ill-formed text reads with U+FFFD in place of the bad bytes.
  std::u16string title() const;
  // The class part of WM_CLASS (the second of its two strings); empty when
  // there is none.
  std::u16string className() const;
  // Minimised: WM_STATE is IconicState, or _NET_WM_STATE holds
  // _NET_WM_STATE_HIDDEN.
  bool isMinimised() const;
  // The topmost shown window that is transient for this one (its open
  // message box), else this window itself.
  Window lastActivePopup() const;

  // Asks the window manager to activate the window (_NET_ACTIVE_WINDOW, as a
  // direct user action). Without a window manager nobody acts on it.
  void activate() const;
  // Raises the window to the top of the stacking order.
  void raise() const;
  // Maps the window again; for a minimised window, that is how it asks to be
  // restored.
  void restore() const;

  bool operator==(const Window& other) const { return id_ == other.id_; }

 private:
  const Session* session_;
  WindowId id_;
};

// Brings `window` to the front: restored when minimised, raised, then
// activated.
void bringToFront(const Window& window);

// Calls `visit` for each top-level window, topmost first, until it answers
// false. Every request made meanwhile has reached the display when this
// returns. Answers false, having called nothing, when no display can be
// reached.
bool enumWindows(const std::function<bool(const Window&)>& visit);

}  // namespace platform::desktop
