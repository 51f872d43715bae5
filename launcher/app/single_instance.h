// The single-instance guard: one launcher per user's desktop. The first
// launcher holds a per-user lock for its whole run; a second one finds the
// lock held, brings the first one's window to the front and ends.
#pragma once

#include <string>

namespace platform::desktop {
class Window;
}

// What a window must show to be the running launcher's: its title ends with
// `caption` and its class is `windowClass`. An empty field matches every
// window.
struct WindowMatch {
  std::u16string caption;
  std::u16string windowClass;
};

// The name of the lock, the same for every locale and caption.
std::string singleInstanceLockName();

// True tells the caller not to go on: another launcher runs (its window,
// when it has one that matches, brought to the front when `activate`), or
// the guard cannot be set up. False: this process is the only launcher, and
// holds the guard until it ends.
bool checkSingleInstance(const std::string& caption, const std::string& windowClass, bool activate);

// True after a checkSingleInstance that could not set the guard up (no
// private per-user runtime folder, or a lock file that cannot be made or
// locked; what failed and why is written to the error output): the launcher
// ends as a failure then, not as when another launcher runs.
bool singleInstanceGuardFailed();

// The title and class tests of one window. Only the first 299 units of the
// title and class count.
bool windowMatches(const std::u16string& title, const std::u16string& className, const WindowMatch& match);

// Called for each top-level window, topmost first: brings the first match to
// the front (restored when minimised, its open message box on top) and
// answers false to stop; true goes on with the next window.
bool activateWindowProc(const platform::desktop::Window& window, const WindowMatch* match);
