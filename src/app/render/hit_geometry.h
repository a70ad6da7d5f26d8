#pragma once
// Geometric predicates for hit tests on marks, over the same shapes the rasteriser draws: distance to a
// segment, nearness to a quadratic curve by adaptive subdivision, the non-zero winding of a closed outline,
// containment in a rounded rectangle, nearness to an arrow head. Pure functions, any thread; 64-bit floats.

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "app/annotation/annotation.h"

namespace kestrova {

enum class CurveHit : std::uint8_t { Miss = 0, Hit = 1, Undecided = 2 };

// The subdivisions one hit test may spend over all its curve tests; past it a test gives up (Undecided).
inline constexpr std::uint32_t kCurveSubdivisionBudget = 262144;

struct RectD {
  double x = 0, y = 0, width = 0, height = 0;
};

// +infinity when any input (or the squared length of the segment) is not finite.
[[nodiscard]] double distance_to_segment(double px, double py, double ax, double ay, double bx, double by);

// Adds the signed crossing of edge a→b with the ray from p to the right (non-zero rule) to `winding`.
void add_crossing(double px, double py, double ax, double ay, double bx, double by, int& winding);

// Whether p lies within `tolerance` of the quadratic curve p0 (control p1) p2, flattening until a piece
// deviates at most 0.25 / `scale`; pieces that miss add their crossings to `winding`. Callers pass depth 16
// and share `subdivisions` (starting at 0) among all curve tests of one hit test.
[[nodiscard]] CurveHit curve_hit_with_winding(double px, double py, Point p0, Point p1, Point p2,
                                              double tolerance, double scale, int depth,
                                              std::uint32_t& subdivisions, int& winding);
// The same without winding; a point outside the curve's box grown by `tolerance` misses at once.
[[nodiscard]] CurveHit curve_near(double px, double py, Point p0, Point p1, Point p2, double tolerance,
                                  double scale, int depth, std::uint32_t& subdivisions);

[[nodiscard]] bool rounded_rect_contains(double px, double py, RectD rect, double radius);

// Whether p lies within `tolerance` of either wing of the head (see `arrow_head_points`).
[[nodiscard]] bool arrow_head_hit(double px, double py, double tip_x, double tip_y, double angle,
                                  double length, double tolerance);

[[nodiscard]] bool all_finite(std::initializer_list<double> values);
[[nodiscard]] bool contains_non_finite(std::initializer_list<double> values);

// "none" in any ASCII case, nothing around it.
[[nodiscard]] bool is_none_text(std::string_view text);

}  // namespace kestrova
