#include "platform/fullscreen_probe.hpp"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace va::platform {

namespace {

// XCB rather than Xlib: an X error on this connection comes back as a value instead of going to
// the process-wide Xlib error handler, which the toolkit on the main thread owns and which would
// end the program on an error it did not expect.
class XcbFullscreenProbe final : public FullscreenProbe {
 public:
  ~XcbFullscreenProbe() override { disconnect(); }

  bool game_in_exclusive_fullscreen() override {
    if (!connect()) return false;
    auto active = window_property(root_, active_window_, XCB_ATOM_WINDOW);
    if (!active || active->empty()) return false;
    xcb_window_t window = (*active)[0];
    if (window == XCB_WINDOW_NONE) return false;
    auto states = window_property(window, wm_state_, XCB_ATOM_ATOM);
    if (!states) return false;
    for (uint32_t atom : *states)
      if (atom == fullscreen_) return true;
    return false;
  }

 private:
  bool connect() {
    if (conn_ && !xcb_connection_has_error(conn_)) return true;
    disconnect();
    int screen_number = 0;
    conn_ = xcb_connect(nullptr, &screen_number);
    if (!conn_ || xcb_connection_has_error(conn_)) {
      disconnect();
      return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn_));
    for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
    if (!it.rem) {
      disconnect();
      return false;
    }
    root_ = it.data->root;
    active_window_ = atom("_NET_ACTIVE_WINDOW");
    wm_state_ = atom("_NET_WM_STATE");
    fullscreen_ = atom("_NET_WM_STATE_FULLSCREEN");
    if (!active_window_ || !wm_state_ || !fullscreen_) {
      disconnect();
      return false;
    }
    return true;
  }

  void disconnect() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  xcb_atom_t atom(const char* name) {
    auto cookie = xcb_intern_atom(conn_, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookie, &error);
    std::free(error);
    if (!reply) return XCB_ATOM_NONE;
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  }

  // The 32-bit items of a property; none on an error (a window that is gone, say).
  std::optional<std::vector<uint32_t>> window_property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) {
    auto cookie = xcb_get_property(conn_, 0, window, property, type, 0, 1024);
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, &error);
    if (error) {
      std::free(error);
      std::free(reply);
      return std::nullopt;
    }
    if (!reply) return std::nullopt;
    std::vector<uint32_t> out;
    if (reply->format == 32 && reply->type == type) {
      int n = xcb_get_property_value_length(reply) / 4;
      const auto* values = static_cast<const uint32_t*>(xcb_get_property_value(reply));
      out.assign(values, values + n);
    }
    std::free(reply);
    return out;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_atom_t active_window_ = XCB_ATOM_NONE;
  xcb_atom_t wm_state_ = XCB_ATOM_NONE;
  xcb_atom_t fullscreen_ = XCB_ATOM_NONE;
};

}  // namespace

std::shared_ptr<FullscreenProbe> make_x11_fullscreen_probe() { return std::make_shared<XcbFullscreenProbe>(); }

}  // namespace va::platform
