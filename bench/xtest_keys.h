#pragma once
// Key presses through XTest on a connection of their own, timed when they leave for the server.

#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

namespace kestrova::bench {

class XTestKeys {
 public:
  explicit XTestKeys(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    syms_ = xcb_key_symbols_alloc(c_);
  }
  ~XTestKeys() {
    xcb_key_symbols_free(syms_);
    xcb_disconnect(c_);
  }
  XTestKeys(const XTestKeys&) = delete;
  XTestKeys& operator=(const XTestKeys&) = delete;

  // Presses the keys in order and releases them in reverse; the time the requests were flushed.
  std::chrono::nanoseconds press(std::initializer_list<xcb_keysym_t> keys) {
    std::vector<xcb_keycode_t> codes;
    for (xcb_keysym_t key : keys) codes.push_back(first_code(key));
    for (xcb_keycode_t code : codes)
      xcb_test_fake_input(c_, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
      xcb_test_fake_input(c_, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    }
    const auto sent = std::chrono::steady_clock::now().time_since_epoch();
    xcb_flush(c_);
    return sent;
  }
  std::chrono::nanoseconds press_ctrl_shift(xcb_keysym_t key) { return press({0xffe3, 0xffe1, key}); }

 private:
  xcb_keycode_t first_code(xcb_keysym_t sym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
    const xcb_keycode_t code = codes ? codes[0] : 0;
    std::free(codes);
    return code;
  }
  xcb_connection_t* c_;
  xcb_key_symbols_t* syms_;
};

}  // namespace kestrova::bench
