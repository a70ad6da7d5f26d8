/*
 * Opens the default X display, words X errors for messages and waits for the server, with replies
 * and connections held by the owning pointers.
 */
#include "platform/x11/xcb_ptr.h"

#include <fmt/format.h>

namespace kestrova::platform {

std::string x_error_text(const xcb_generic_error_t* error) {
  if (!error) return "X connection lost";
  return fmt::format("X error {} (request {}.{})", error->error_code, error->major_code, error->minor_code);
}

std::string x_error_text(const xcb_generic_error_t* error, std::uint32_t window) {
  // Both codes mean the id names nothing usable; other errors, and a null one, get the general
  // text.
  if (error && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE))
    return fmt::format("window {:#x} does not exist", window);
  return x_error_text(error);
}

XcbDisplay open_x_display() {
  int screen_number = 0;
  XcbConnectionPtr c(xcb_connect(nullptr, &screen_number));
  if (xcb_connection_has_error(c.get())) return {};
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  // Screens can only be reached by stepping through the list; `rem` reaches 0 when the number is
  // past its end.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return {};
  xcb_screen_t* screen = it.data;
  return {std::move(c), screen};
}

void x_sync(xcb_connection_t* c) {
  XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace kestrova::platform
