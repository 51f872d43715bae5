// A test's own X client: makes top-level windows with the properties a test
// needs, plays the window manager's part where a test needs that (minimising),
// reads windows' state and stacking, and hears the requests other clients
// send to the root window.
#pragma once

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testsupport {

// Polls `condition` until it holds or `timeout` passes; true when it held.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
}

class XClient {
 public:
  explicit XClient(const std::string& display) {
    int screenNumber = 0;
    c_ = xcb_connect(display.c_str(), &screenNumber);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    root_ = it.data->root;
    // Hear what others send to the root (client messages, maps, restacks)
    // without taking the window manager's part.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
    sync();
  }
  ~XClient() { xcb_disconnect(c_); }
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  bool ok() const { return !xcb_connection_has_error(c_); }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const std::string& name) {
    auto* reply =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }

  // A top-level window of 200x100 with a title (as UTF-8 _NET_WM_NAME and
  // as WM_NAME) and WM_CLASS "instance\0class\0"; mapped when asked.
  xcb_window_t createWindow(const std::string& title, const std::string& instance, const std::string& windowClass,
                            bool mapped = true) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 10, 10, 200, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    setString(w, "_NET_WM_NAME", "UTF8_STRING", title);
    setString(w, "WM_NAME", "STRING", title);
    setString(w, "WM_CLASS", "STRING", instance + std::string(1, '\0') + windowClass + std::string(1, '\0'));
    if (mapped) xcb_map_window(c_, w);
    sync();
    return w;
  }

  void setString(xcb_window_t w, const std::string& property, const std::string& type, const std::string& value) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 8,
                        static_cast<uint32_t>(value.size()), value.data());
  }
  void setCardinals(xcb_window_t w, const std::string& property, const std::string& type,
                    const std::vector<uint32_t>& values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(property), atom(type), 32,
                        static_cast<uint32_t>(values.size()), values.data());
  }
  void deleteProperty(xcb_window_t w, const std::string& property) { xcb_delete_property(c_, w, atom(property)); }

  void map(xcb_window_t w) {
    xcb_map_window(c_, w);
    sync();
  }
  void raise(xcb_window_t w) {
    const uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    sync();
  }
  // What a window manager does to minimise a window.
  void minimise(xcb_window_t w) {
    xcb_unmap_window(c_, w);
    setCardinals(w, "WM_STATE", "WM_STATE", {3, XCB_NONE});
    sync();
  }
  // Asks the owner of the window to close it, as a window manager's close box does.
  void requestClose(xcb_window_t w) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w;
    message.type = atom("WM_PROTOCOLS");
    message.data.data32[0] = atom("WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    sync();
  }

  bool viewable(xcb_window_t w) {
    auto* a = xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool result = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return result;
  }

  // Where the window's top-left corner lies on the root window.
  std::optional<std::pair<int, int>> rootPosition(xcb_window_t w) {
    auto* reply = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
    std::optional<std::pair<int, int>> out;
    if (reply) out.emplace(reply->dst_x, reply->dst_y);
    std::free(reply);
    return out;
  }

  // The root's children, bottom first.
  std::vector<xcb_window_t> stacking() {
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
    std::vector<xcb_window_t> children;
    if (tree) {
      const xcb_window_t* data = xcb_query_tree_children(tree);
      children.assign(data, data + xcb_query_tree_children_length(tree));
    }
    std::free(tree);
    return children;
  }
  bool above(xcb_window_t upper, xcb_window_t lower) {
    const auto order = stacking();
    const auto u = std::find(order.begin(), order.end(), upper);
    const auto l = std::find(order.begin(), order.end(), lower);
    return u != order.end() && l != order.end() && u > l;
  }

  std::optional<std::vector<uint8_t>> property(xcb_window_t w, const std::string& name) {
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1u << 16), nullptr);
    std::optional<std::vector<uint8_t>> out;
    if (reply && reply->type != XCB_NONE) {
      const auto* data = static_cast<const uint8_t*>(xcb_get_property_value(reply));
      out.emplace(data, data + xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return out;
  }
  std::string text(xcb_window_t w, const std::string& name) {
    const auto bytes = property(w, name);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  }
  std::vector<uint32_t> cardinals(xcb_window_t w, const std::string& name) {
    const auto bytes = property(w, name);
    std::vector<uint32_t> out;
    if (bytes) {
      out.resize(bytes->size() / 4);
      std::memcpy(out.data(), bytes->data(), out.size() * 4);
    }
    return out;
  }

  // The root's children that carry _NET_WM_PID `pid` and satisfy `also`.
  std::vector<xcb_window_t> windowsOf(pid_t pid, const std::function<bool(xcb_window_t)>& also = {}) {
    std::vector<xcb_window_t> out;
    for (const xcb_window_t w : stacking()) {
      const auto owner = cardinals(w, "_NET_WM_PID");
      if (owner.size() == 1 && owner[0] == static_cast<uint32_t>(pid) && (!also || also(w))) out.push_back(w);
    }
    return out;
  }

  // The windows named by the _NET_ACTIVE_WINDOW requests heard so far.
  const std::vector<xcb_window_t>& activationRequests() {
    sync();
    takeEvents();
    return activations_;
  }

  // Waits for the next top-level window to be mapped that satisfies `which`
  // and returns it at once, as soon as the server has mapped it (before its
  // owner has heard of it); XCB_NONE after `timeout`.
  xcb_window_t waitForMapped(const std::function<bool(xcb_window_t)>& which,
                             std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      takeEvents();
      while (!mapped_.empty()) {
        const xcb_window_t w = mapped_.front();
        mapped_.erase(mapped_.begin());
        if (which(w)) return w;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return XCB_NONE;
      pollfd ready{xcb_get_file_descriptor(c_), POLLIN, 0};
      poll(&ready, 1, static_cast<int>(std::min<long>(left.count(), 100)));
    }
  }
  bool activationRequested(xcb_window_t w) {
    const auto& heard = activationRequests();
    return std::find(heard.begin(), heard.end(), w) != heard.end();
  }
  void forgetActivationRequests() {
    activationRequests();
    activations_.clear();
  }

  // A round trip: every request sent so far has been carried out.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

 private:
  // Keeps what the tests ask about from the events that have come in.
  void takeEvents() {
    const xcb_atom_t active = atom("_NET_ACTIVE_WINDOW");
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      const uint8_t type = event->response_type & 0x7F;
      if (type == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (message->type == active) activations_.push_back(message->window);
      } else if (type == XCB_MAP_NOTIFY) {
        mapped_.push_back(reinterpret_cast<const xcb_map_notify_event_t*>(event)->window);
      }
      std::free(event);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = XCB_NONE;
  std::vector<xcb_window_t> activations_;
  std::vector<xcb_window_t> mapped_;
};

}  // namespace testsupport
