#pragma once
// The known pictures the pattern window shows: every pixel's colour follows from its position, so a
// capture of any rectangle can be checked pixel for pixel, and the second variant differs everywhere.

#include <array>
#include <cstdint>

namespace kestrova::test {

// Red, green, blue of screen pixel (x, y) in pattern `variant` (0 or 1).
inline std::array<std::uint8_t, 3> pattern_rgb(int variant, int x, int y) {
  auto r = static_cast<std::uint8_t>(x * 3 + y);
  auto g = static_cast<std::uint8_t>(y * 5 + (x >> 4));
  auto b = static_cast<std::uint8_t>(((x >> 8) * 40 + (y >> 8) * 90 + (x ^ y)) & 0x7F);
  if (variant == 1) b |= 0x80;  // every pixel changes
  return {r, g, b};
}

}  // namespace kestrova::test
