// Another program that holds a key combination: grabs `keysym` with `modifiers` (an X modifier mask) on
// the root window, prints "grabbed" and waits until it is ended.
// Usage: key_grab_client <keysym hex> <modifier mask>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const auto keysym = static_cast<xcb_keysym_t>(std::strtoul(argv[1], nullptr, 16));
  const auto modifiers = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
  if (!codes || codes[0] == XCB_NO_SYMBOL) return 1;
  xcb_void_cookie_t cookie =
      xcb_grab_key_checked(c, 1, root, modifiers, codes[0], XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
  if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
    std::free(error);
    return 1;
  }
  std::free(codes);
  xcb_key_symbols_free(symbols);
  std::puts("grabbed");
  std::fflush(stdout);
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) std::free(event);
  xcb_disconnect(c);
  return 0;
}
