#pragma once
// A rectangle in physical pixels of the virtual desktop: left and top inclusive, right and bottom
// exclusive. Plain value; arithmetic that could overflow 32 bits is done in 64 bits by the callers.

#include <algorithm>
#include <cstdint>
#include <limits>

namespace kestrova {

struct ScreenRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  [[nodiscard]] std::int64_t width() const { return std::int64_t{right} - left; }
  [[nodiscard]] std::int64_t height() const { return std::int64_t{bottom} - top; }
  [[nodiscard]] bool empty() const { return right <= left || bottom <= top; }
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// A rectangle from edges worked out in 64 bits, each held to the 32-bit range.
[[nodiscard]] inline ScreenRect clamped_screen_rect(std::int64_t left, std::int64_t top, std::int64_t right,
                                                    std::int64_t bottom) {
  auto fit = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
  };
  return {fit(left), fit(top), fit(right), fit(bottom)};
}

// The common part of two rectangles; empty (possibly inverted) when they do not overlap.
[[nodiscard]] inline ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace kestrova
