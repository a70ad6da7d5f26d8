#pragma once
// The pointer through XTest on a connection of its own; each call returns once the server has handled it.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "timing.h"

namespace kestrova::bench {

class XTestPointer {
 public:
  explicit XTestPointer(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~XTestPointer() { xcb_disconnect(c_); }
  XTestPointer(const XTestPointer&) = delete;
  XTestPointer& operator=(const XTestPointer&) = delete;

  void move(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, static_cast<std::int16_t>(x),
                        static_cast<std::int16_t>(y), 0);
    sync();
  }
  void press() {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    sync();
  }
  // The time the release left for the server.
  std::chrono::nanoseconds release() {
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    const auto sent = steady_now();
    xcb_flush(c_);
    sync();
    return sent;
  }

 private:
  // A round trip: fake input of a client that disconnects at once may never be handled.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

}  // namespace kestrova::bench
