// The pointer of a private X server, driven as a user's mouse would drive it:
// the XTest extension moves it and presses its buttons, and the server sends
// the events to whichever window lies under it. Needs the xcb-xtest library.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdint>
#include <cstdlib>

#include "support/x_client.h"

namespace testsupport {

class XPointer {
 public:
  explicit XPointer(XClient& x) : x_(x) {}

  // False when the server has no XTest extension.
  bool available() {
    auto* reply = xcb_test_get_version_reply(x_.connection(), xcb_test_get_version(x_.connection(), 2, 2), nullptr);
    const bool ok = reply != nullptr;
    std::free(reply);
    return ok;
  }

  // To (x, y) on the root window.
  void moveTo(int x, int y) {
    xcb_test_fake_input(x_.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(), static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    x_.sync();
  }

  // A press and a release of `button` at (x, y) on the root window.
  void click(int x, int y, uint8_t button = 1) {
    moveTo(x, y);
    xcb_test_fake_input(x_.connection(), XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    x_.sync();
    xcb_test_fake_input(x_.connection(), XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    x_.sync();
  }

 private:
  XClient& x_;
};

}  // namespace testsupport
