#include "platform/x11/key_map.h"

#include <xcb/xcb.h>

#include "platform/x11/xcb_ptr.h"

namespace kestrova::platform {

std::optional<std::uint32_t> unshifted_keysym(void* xcb_connection, std::uint32_t keycode) {
  auto* c = static_cast<xcb_connection_t*>(xcb_connection);
  if (!c) return std::nullopt;
  const xcb_setup_t* setup = xcb_get_setup(c);
  if (keycode < setup->min_keycode || keycode > setup->max_keycode) return std::nullopt;
  const auto code = static_cast<xcb_keycode_t>(keycode);
  auto map = KESTROVA_XCB_REPLY(xcb_get_keyboard_mapping, c, xcb_get_keyboard_mapping(c, code, 1), nullptr);
  if (!map || map->keysyms_per_keycode == 0 || xcb_get_keyboard_mapping_keysyms_length(map.get()) < 1)
    return std::nullopt;
  const xcb_keysym_t sym = xcb_get_keyboard_mapping_keysyms(map.get())[0];
  if (sym == 0) return std::nullopt;
  return sym;
}

}  // namespace kestrova::platform
