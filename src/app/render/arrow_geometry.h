#pragma once
// The arrow's bend point and its open "V" head, shared by the rasteriser, the vector painter and the hit
// tests so that all three agree on the shape. Pure functions, any thread.

#include <optional>
#include <string_view>
#include <utility>

#include "app/annotation/annotation.h"

namespace kestrova {

// The control point of the arrow's quadratic shaft, or none for a straight shaft: the midpoint plus
// `bend_offset` when one of its coordinates exceeds 1 in size; else, for the styles "curved" and
// "double-curved", the midpoint pushed sideways by a fifth of the arrow's length.
[[nodiscard]] std::optional<Point> arrow_control_point(double x1, double y1, double x2, double y2,
                                                       std::optional<std::string_view> arrow_style,
                                                       std::optional<Offset> bend_offset);

// The two wing ends of a head at `tip` pointing along `angle` (radians): `length` back, 30° either side.
[[nodiscard]] std::pair<Point, Point> arrow_head_points(double tip_x, double tip_y, double angle,
                                                        double length);

// Head length of an arrow drawn with `stroke_width`: max(5 × width, 16).
[[nodiscard]] double arrow_head_length(double stroke_width);

// Whether `style` puts a head at both ends ("double" and "double-curved", compared exactly).
[[nodiscard]] bool arrow_has_two_heads(std::string_view style);

}  // namespace kestrova
