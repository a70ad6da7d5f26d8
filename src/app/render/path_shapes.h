#pragma once
// Path builders shared by everything that draws rounded boxes and circles (rectangle marks, text
// backgrounds, badges, frames). Pure functions; a `QPainterPath` may be built on any thread.

#include <optional>

#include <QPainterPath>

namespace kestrova {

// A rectangle whose corners are quarter circles of min(radius, width / 2, height / 2) (at least 0; a NaN
// radius takes that limit), as cubic curves. None when a side is not positive or a number is not finite.
[[nodiscard]] std::optional<QPainterPath> build_rounded_rect_path(float x, float y, float width, float height,
                                                                  float radius);

// None when `r` is not positive (or any number is not finite).
[[nodiscard]] std::optional<QPainterPath> circle_path(float cx, float cy, float r);

}  // namespace kestrova
