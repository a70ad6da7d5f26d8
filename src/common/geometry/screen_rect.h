#pragma once
// A rectangle in physical pixels of the virtual desktop: left and top inclusive, right and bottom
// exclusive. Plain value; arithmetic that could overflow 32 bits is done in 64 bits by the callers.

#include <algorithm>
#include <cstdint>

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

// The common part of two rectangles; empty (possibly inverted) when they do not overlap.
[[nodiscard]] inline ScreenRect intersect(const ScreenRect& a, const ScreenRect& b) {
  return {std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
          std::min(a.bottom, b.bottom)};
}

}  // namespace kestrova
