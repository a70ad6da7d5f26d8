/*
 * Moves the pointer and turns the wheel on a private X connection, which open() keeps only if
 * XTEST is present. Both actions send checked requests, and accepted() waits for the server's
 * verdict, so a call returns after the server has handled it and its bool reflects that outcome.
 */
#include "platform/x11/pointer_input.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {

struct PointerInput::State {
  XcbDisplay display;
};

namespace {

// A checked request's outcome: true when the server took it.
bool accepted(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  // Waits for the server to handle the request. A broken connection also yields no error object,
  // so the connection state is tested as well.
  XcbError error(xcb_request_check(c, cookie));
  return !error && !xcb_connection_has_error(c);
}

}  // namespace

PointerInput::PointerInput(std::unique_ptr<State> state) : state_(std::move(state)) {}
PointerInput::~PointerInput() = default;

std::expected<std::unique_ptr<PointerInput>, std::string> PointerInput::open() {
  XcbDisplay display = open_x_display();
  if (!display.connection) return std::unexpected(std::string("No X display answers"));
  xcb_connection_t* c = display.connection.get();
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c, &xcb_test_id);
  if (!xtest || !xtest->present) return std::unexpected(std::string("The X server has no XTEST extension"));
  auto state = std::make_unique<State>();
  state->display = std::move(display);
  return std::unique_ptr<PointerInput>(new PointerInput(std::move(state)));
}

bool PointerInput::warp(ScreenPoint to) {
  xcb_connection_t* c = state_->display.connection.get();
  return accepted(c,
                  xcb_warp_pointer_checked(c, XCB_NONE, state_->display.screen->root, 0, 0, 0, 0,
                                           static_cast<std::int16_t>(to.x), static_cast<std::int16_t>(to.y)));
}

bool PointerInput::wheel(WheelNotch notch) {
  xcb_connection_t* c = state_->display.connection.get();
  const std::uint8_t button = notch == WheelNotch::TowardsUser ? 5 : 4;
  const auto press =
      xcb_test_fake_input_checked(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  const auto release =
      xcb_test_fake_input_checked(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  const bool pressed = accepted(c, press);
  // accepted() comes first in the expression so the release's cookie is checked even when the
  // press failed; either failure makes the result false.
  return accepted(c, release) && pressed;
}

}  // namespace kestrova::platform
