/*
 * Finds X11 top-level windows and brings one to the front, through one XCB connection per
 * enumWindows call. The call connects to DISPLAY, interns its atoms, lists the windows into a
 * Session and hands each visitor a Window pointing at that Session. Every property read and
 * request therefore goes through the same connection and must happen before enumWindows
 * disconnects. A final round trip makes sure that requests such as those of bringToFront reach the
 * server.
 */
#include "platform/desktop.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/codepage.h"

namespace platform::desktop {

namespace {

// kAtomCount must stay last: it sizes kAtomNames and Session::atoms, whose names sit in this same
// order.
enum AtomIndex {
  kSupportingWmCheck,
  kClientList,
  kClientListStacking,
  kWmName,
  kUtf8String,
  kWmState,
  kNetWmState,
  kNetWmStateHidden,
  kActiveWindow,
  kAtomCount,
};

constexpr std::array<const char*, kAtomCount> kAtomNames = {
    "_NET_SUPPORTING_WM_CHECK",
    "_NET_CLIENT_LIST",
    "_NET_CLIENT_LIST_STACKING",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "WM_STATE",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_ACTIVE_WINDOW",
};

// ICCCM's WM_STATE value of a minimised window.
constexpr uint32_t kIconicState = 3;
// _NET_ACTIVE_WINDOW's source indication for a direct user action.
constexpr uint32_t kSourceUserAction = 2;
// Longest property read, in 32-bit units; titles and lists are far shorter.
constexpr uint32_t kMaxPropertyUnits = 1u << 16;

// xcb allocates replies with malloc, so they are released with free.
template <typename T>
struct FreeDeleter {
  void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

struct Property {
  xcb_atom_t type = XCB_NONE;
  uint8_t format = 0;
  std::vector<uint8_t> bytes;
};

}  // namespace

// Shared by every Window of one enumWindows call; an atom is XCB_NONE where interning failed.
struct Session {
  xcb_connection_t* connection = nullptr;
  xcb_window_t root = XCB_NONE;
  std::array<xcb_atom_t, kAtomCount> atoms{};
  std::vector<WindowId> windows;  // topmost first
};

namespace {

// Reads the value of any type from offset 0, up to kMaxPropertyUnits units; nothing when the atom
// is unknown, the request fails or the window lacks the property (reply type XCB_NONE).
std::optional<Property> readProperty(const Session& s, xcb_window_t window, xcb_atom_t name) {
  if (name == XCB_NONE) return std::nullopt;
  const auto cookie = xcb_get_property(s.connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxPropertyUnits);
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(s.connection, cookie, &error));
  std::free(error);
  if (!reply || reply->type == XCB_NONE) return std::nullopt;
  Property property;
  property.type = reply->type;
  property.format = reply->format;
  const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply.get()));
  const int length = xcb_get_property_value_length(reply.get());
  if (length > 0) property.bytes.assign(data, data + length);
  return property;
}

// Only format 32 is accepted; 12 bytes give three values, and any trailing partial unit is
// dropped.
std::vector<uint32_t> readCardinals(const Session& s, xcb_window_t window, xcb_atom_t name) {
  const auto property = readProperty(s, window, name);
  if (!property || property->format != 32) return {};
  std::vector<uint32_t> values(property->bytes.size() / 4);
  std::memcpy(values.data(), property->bytes.data(), values.size() * 4);
  return values;
}

// Latin-1 byte values are their own code points, so each byte becomes one unit.
std::u16string fromLatin1(const std::vector<uint8_t>& bytes, size_t begin, size_t end) {
  std::u16string out;
  for (size_t i = begin; i < end; ++i) out.push_back(bytes[i]);
  return out;
}

// Titles come from other programs: a bad sequence becomes U+FFFD rather than
// an error.
std::u16string fromUtf8(const std::vector<uint8_t>& bytes) {
  std::u16string out;
  // The result is not checked: with the default kReplaceInvalid the conversion always succeeds.
  codepage::toUtf16(codepage::kUtf8, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), out);
  return out;
}

bool isViewable(const Session& s, xcb_window_t window) {
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(s.connection, xcb_get_window_attributes(s.connection, window), &error));
  std::free(error);
  return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A window manager names a check window on the root that names itself; a
// property left behind by one that has gone fails that test.
bool hasWindowManager(const Session& s) {
  const auto onRoot = readCardinals(s, s.root, s.atoms[kSupportingWmCheck]);
  if (onRoot.size() != 1) return false;
  // On a window that no longer exists the read fails, giving an empty list and so false.
  const auto onCheck = readCardinals(s, onRoot[0], s.atoms[kSupportingWmCheck]);
  return onCheck.size() == 1 && onCheck[0] == onRoot[0];
}

// EWMH keeps the stacking list bottom to top, and the query tree returns children the same way, so
// both are reversed; the client list, used when no stacking list is set, is returned as read.
std::vector<WindowId> topLevelWindows(const Session& s) {
  if (hasWindowManager(s)) {
    auto stacking = readCardinals(s, s.root, s.atoms[kClientListStacking]);
    if (!stacking.empty()) {
      std::reverse(stacking.begin(), stacking.end());  // bottom-up on the root
      return stacking;
    }
    return readCardinals(s, s.root, s.atoms[kClientList]);
  }
  xcb_generic_error_t* error = nullptr;
  Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(s.connection, xcb_query_tree(s.connection, s.root), &error));
  std::free(error);
  if (!tree) return {};
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  std::vector<WindowId> windows(children, children + xcb_query_tree_children_length(tree.get()));
  std::reverse(windows.begin(), windows.end());  // bottom-up in the tree
  return windows;
}

bool connect(Session& s) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  int screenNumber = 0;
  s.connection = xcb_connect(display, &screenNumber);
  if (xcb_connection_has_error(s.connection)) return false;
  xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(s.connection));
  // A DISPLAY of ":0.1" gives screen number 1, so one step from the first screen.
  for (int i = 0; i < screenNumber && screen.rem; ++i) xcb_screen_next(&screen);
  if (!screen.rem) return false;
  s.root = screen.data->root;

  // All nine requests go out before any reply is awaited, costing one round trip.
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies;
  for (size_t i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(s.connection, 0, static_cast<uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  for (size_t i = 0; i < kAtomCount; ++i) {
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(s.connection, cookies[i], &error));
    std::free(error);
    // With only_if_exists 0, missing atoms are created, so XCB_NONE here means the request failed.
    s.atoms[i] = reply ? reply->atom : XCB_NONE;
  }
  return true;
}

}  // namespace

std::u16string Window::title() const {
  const Session& s = *session_;
  if (const auto name = readProperty(s, id_, s.atoms[kWmName]);
      name && name->type == s.atoms[kUtf8String] && !name->bytes.empty()) {
    return fromUtf8(name->bytes);
  }
  const auto legacy = readProperty(s, id_, XCB_ATOM_WM_NAME);
  if (!legacy || legacy->format != 8) return {};
  if (legacy->type == s.atoms[kUtf8String]) return fromUtf8(legacy->bytes);
  return fromLatin1(legacy->bytes, 0, legacy->bytes.size());
}

// WM_CLASS holds the instance then the class, each NUL-terminated: the bytes "xterm\0XTerm\0" give
// instanceEnd 5, begin 6 and classEnd 11, so "XTerm"; without any NUL, nothing is returned.
std::u16string Window::className() const {
  const auto property = readProperty(*session_, id_, XCB_ATOM_WM_CLASS);
  if (!property || property->format != 8) return {};
  const auto& bytes = property->bytes;
  const auto instanceEnd = std::find(bytes.begin(), bytes.end(), 0);
  if (instanceEnd == bytes.end()) return {};
  const size_t begin = static_cast<size_t>(instanceEnd - bytes.begin()) + 1;
  const auto classEnd = std::find(bytes.begin() + static_cast<std::ptrdiff_t>(begin), bytes.end(), 0);
  return fromLatin1(bytes, begin, static_cast<size_t>(classEnd - bytes.begin()));
}

// The hidden atom is looked for only when it was interned, so XCB_NONE never matches a zero entry
// in the state list.
bool Window::isMinimised() const {
  const Session& s = *session_;
  const auto state = readCardinals(s, id_, s.atoms[kWmState]);
  if (!state.empty() && state[0] == kIconicState) return true;
  const auto netState = readCardinals(s, id_, s.atoms[kNetWmState]);
  return s.atoms[kNetWmStateHidden] != XCB_NONE &&
         std::find(netState.begin(), netState.end(), s.atoms[kNetWmStateHidden]) != netState.end();
}

// Returns the first viewable window, in the session's list order, whose WM_TRANSIENT_FOR names
// this one; only listed windows are considered.
Window Window::lastActivePopup() const {
  const Session& s = *session_;
  for (const WindowId other : s.windows) {
    if (other == id_) continue;
    const auto owner = readCardinals(s, other, XCB_ATOM_WM_TRANSIENT_FOR);
    if (owner.size() == 1 && owner[0] == id_ && isViewable(s, other)) return Window(session_, other);
  }
  return *this;
}

// Sent to the root with the substructure masks, which is where a window manager listens for such
// requests; data32[1] is the timestamp, here CurrentTime.
void Window::activate() const {
  const Session& s = *session_;
  if (s.atoms[kActiveWindow] == XCB_NONE) return;
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = id_;
  message.type = s.atoms[kActiveWindow];
  message.data.data32[0] = kSourceUserAction;
  message.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(s.connection, 0, s.root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&message));
}

// With no sibling given, Above puts the window over all its siblings; a window manager may
// redirect the request.
void Window::raise() const {
  const uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_configure_window(session_->connection, id_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void Window::restore() const { xcb_map_window(session_->connection, id_); }

void bringToFront(const Window& window) {
  // Mapped first: a raise or an activation of an unmapped window is lost.
  if (window.isMinimised()) window.restore();
  window.raise();
  window.activate();
}

bool enumWindows(const std::function<bool(const Window&)>& visit) {
  Session session;
  const bool connected = connect(session);
  if (connected) {
    session.windows = topLevelWindows(session);
    for (const WindowId id : session.windows) {
      if (!visit(Window(&session, id))) break;
    }
    // A round trip, so the display has carried out every request before the
    // caller goes on (and perhaps ends).
    std::free(xcb_get_input_focus_reply(session.connection, xcb_get_input_focus(session.connection), nullptr));
  }
  // Also after a failed connect: xcb_connect returns a connection object even on failure, and that
  // object must be freed.
  if (session.connection) xcb_disconnect(session.connection);
  return connected;
}

}  // namespace platform::desktop
