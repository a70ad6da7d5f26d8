#pragma once
// What a key of the keyboard is without Shift: the keysym in the first column of the server's keyboard
// map (first group, level one), so Shift+= is still the "=" key and Shift+1 the "1" key.
//
// Any thread that may use the connection; one request and its reply per call.

#include <cstdint>
#include <optional>

namespace kestrova::platform {

// The unshifted keysym of X key `keycode` on the connection (an `xcb_connection_t*`); none for a null
// connection, a keycode outside the map or a key without one.
[[nodiscard]] std::optional<std::uint32_t> unshifted_keysym(void* xcb_connection, std::uint32_t keycode);

}  // namespace kestrova::platform
