/*
 * Works out an arrow's bend point, head wings and head size by plain arithmetic on its arguments,
 * keeping nothing between calls.
 */
#include "app/render/arrow_geometry.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrova {

std::optional<Point> arrow_control_point(double x1, double y1, double x2, double y2,
                                         std::optional<std::string_view> arrow_style,
                                         std::optional<Offset> bend_offset) {
  double mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
  // An offset of (1, -1) is too small and falls through to the style; (0, 1.5) bends even a
  // "standard" arrow.
  if (bend_offset && (std::fabs(bend_offset->x) > 1 || std::fabs(bend_offset->y) > 1)) {
    return Point{mx + bend_offset->x, my + bend_offset->y};
  }
  std::string_view style = arrow_style.value_or("standard");
  if (style != "curved" && style != "double-curved") return std::nullopt;
  double dx = x2 - x1, dy = y2 - y1;
  double length = std::hypot(dx, dy);
  // Coinciding ends would divide 0 by 0; a divisor of 1 yields the midpoint instead.
  double divisor = length == 0 ? 1 : length;
  double bend = 0.2 * length;
  // The unit normal (-dy, dx) sets the side: (0, 0) to (100, 0) gives (50, 20).
  return Point{mx - dy / divisor * bend, my + dx / divisor * bend};
}

std::pair<Point, Point> arrow_head_points(double tip_x, double tip_y, double angle, double length) {
  constexpr double kSpread = std::numbers::pi / 6;
  return {Point{tip_x - length * std::cos(angle - kSpread), tip_y - length * std::sin(angle - kSpread)},
          Point{tip_x - length * std::cos(angle + kSpread), tip_y - length * std::sin(angle + kSpread)}};
}

double arrow_head_length(double stroke_width) {
  // The floor holds up to width 3.2.
  return std::max(stroke_width * 5, 16.0);
}

bool arrow_has_two_heads(std::string_view style) {
  return style == "double" || style == "double-curved";
}

}  // namespace kestrova
