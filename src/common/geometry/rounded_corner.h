#pragma once
// Rounded corners drawn as row bands (X shapes are lists of rectangles).

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace kestrova {

// How far a rounded corner of radius `radius` cuts into row `row` of a band `height` rows tall, from
// either side.
[[nodiscard]] inline std::int32_t rounded_corner_inset(std::int32_t row, std::int32_t height,
                                                       std::int32_t radius) {
  if (radius <= 0) return 0;
  double from_edge = -1;
  if (row < radius) from_edge = row;
  if (row >= height - radius) from_edge = height - 1 - row;
  if (from_edge < 0) return 0;
  const double d = radius - from_edge - 0.5;
  return static_cast<std::int32_t>(
      std::lround(radius - std::sqrt(std::max(0.0, double(radius) * radius - d * d))));
}

}  // namespace kestrova
