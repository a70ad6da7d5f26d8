#pragma once
// What the keys and pointer shapes of X are called in the recording's tracks: keysyms become the
// documented virtual-key codes and names, X cursor names the shape vocabulary. Pure tables.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kestrova {

// The virtual-key code of a key from its keysyms (unshifted first); 0 when none is known. Keypad keys
// count as their digits (number lock on).
[[nodiscard]] std::uint32_t virtual_key_for_keysyms(std::span<const std::uint32_t> keysyms);
[[nodiscard]] std::string virtual_key_name(std::uint32_t code);
// 0x10-0x12, 0x5B, 0x5C, 0xA0-0xA5.
[[nodiscard]] bool is_modifier_key(std::uint32_t code);
// "arrow", "pointingHand", "iBeam", "crosshair", "resizeLeftRight" or "resizeUpDown".
[[nodiscard]] std::string_view cursor_shape_for_name(std::string_view x_cursor_name);

}  // namespace kestrova
