#include "app/render/hit_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "app/render/arrow_geometry.h"

namespace kestrova {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Finite inputs only; infinite when the segment's length overflows.
double squared_distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  double dx = bx - ax, dy = by - ay;
  double length_sq = dx * dx + dy * dy;
  if (!std::isfinite(length_sq)) return kInfinity;
  double t = length_sq == 0 ? 0 : std::clamp(((px - ax) * dx + (py - ay) * dy) / length_sq, 0.0, 1.0);
  double ex = px - (ax + t * dx), ey = py - (ay + t * dy);
  return ex * ex + ey * ey;
}

struct CurveWalk {
  double px, py, tolerance, scale;
  std::uint32_t& subdivisions;
  int* winding;  // null for `curve_near`

  // Depth first, first halves first, as a recursion would go; the second halves wait on a small stack
  // rather than in call frames, which cost more than the geometry of a step.
  CurveHit run(Point p0, Point p1, Point p2, int depth) {
    struct Piece {
      Point p0, p1, p2;
      int depth;
    };
    std::array<Piece, kMaxDepth + 1> later;
    std::size_t waiting = 0;
    depth = std::min(depth, kMaxDepth) - 1;
    while (subdivisions < kCurveSubdivisionBudget) {
      ++subdivisions;
      // Any NaN or infinity makes the sum non-finite: one test instead of six.
      if (!std::isfinite(p0.x + p0.y + p1.x + p1.y + p2.x + p2.y) &&
          !all_finite({p0.x, p0.y, p1.x, p1.y, p2.x, p2.y}))
        return winding ? CurveHit::Undecided : CurveHit::Miss;
      if (!std::isfinite(px) || !std::isfinite(py)) return CurveHit::Undecided;
      // The square root is taken only at a leaf: the whole budget is spent in this loop.
      double flatness_sq = squared_distance_to_segment(p1.x, p1.y, p0.x, p0.y, p2.x, p2.y);
      if (!std::isfinite(flatness_sq)) return winding ? CurveHit::Undecided : CurveHit::Miss;
      if (scale <= 0 || scale * scale * flatness_sq <= 0.0625) {
        double flatness = std::sqrt(flatness_sq);
        double d = distance_to_segment(px, py, p0.x, p0.y, p2.x, p2.y);
        if (d <= tolerance + flatness) return CurveHit::Hit;
        if (winding) add_crossing(px, py, p0.x, p0.y, p2.x, p2.y, *winding);
        if (waiting == 0) return CurveHit::Miss;
        const Piece& next = later[--waiting];
        p0 = next.p0, p1 = next.p1, p2 = next.p2, depth = next.depth;
        continue;
      }
      if (depth < 0) return CurveHit::Undecided;
      Point q0{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
      Point q1{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
      Point m{(q0.x + q1.x) / 2, (q0.y + q1.y) / 2};
      --depth;
      later[waiting++] = Piece{m, q1, p2, depth};
      p1 = q0;
      p2 = m;
    }
    return CurveHit::Undecided;
  }

  // Callers pass 16; a deeper ask is held to this, which bounds the stack of waiting halves.
  static constexpr int kMaxDepth = 64;
};

}  // namespace

double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  if (!all_finite({px, py, ax, ay, bx, by})) return kInfinity;
  double dx = bx - ax, dy = by - ay;
  double length_sq = dx * dx + dy * dy;
  if (!std::isfinite(length_sq)) return kInfinity;
  if (length_sq == 0) return std::hypot(px - ax, py - ay);
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / length_sq, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

void add_crossing(double px, double py, double ax, double ay, double bx, double by, int& winding) {
  if (!((py >= ay && py < by) || (py < ay && py >= by))) return;
  double side = (py - ay) * (bx - ax) - (by - ay) * (px - ax);
  if (ay < by && side > 0) ++winding;
  if (ay > by && side < 0) --winding;
}

CurveHit curve_hit_with_winding(double px, double py, Point p0, Point p1, Point p2, double tolerance,
                                double scale, int depth, std::uint32_t& subdivisions, int& winding) {
  return CurveWalk{px, py, tolerance, scale, subdivisions, &winding}.run(p0, p1, p2, depth);
}

CurveHit curve_near(double px, double py, Point p0, Point p1, Point p2, double tolerance, double scale,
                    int depth, std::uint32_t& subdivisions) {
  if (!all_finite({p0.x, p0.y, p1.x, p1.y, p2.x, p2.y})) return CurveHit::Miss;
  double min_x = std::min({p0.x, p1.x, p2.x}) - tolerance, max_x = std::max({p0.x, p1.x, p2.x}) + tolerance;
  double min_y = std::min({p0.y, p1.y, p2.y}) - tolerance, max_y = std::max({p0.y, p1.y, p2.y}) + tolerance;
  if (px < min_x || px > max_x || py < min_y || py > max_y) return CurveHit::Miss;
  return CurveWalk{px, py, tolerance, scale, subdivisions, nullptr}.run(p0, p1, p2, depth);
}

bool rounded_rect_contains(double px, double py, RectD rect, double radius) {
  // A NaN point would pass every comparison below.
  if (!all_finite({px, py})) return false;
  if (px < rect.x || py < rect.y || px > rect.x + rect.width || py > rect.y + rect.height ||
      rect.width <= 0 || rect.height <= 0) {
    return false;
  }
  double r = std::max(0.0, std::fmin(radius, std::min(rect.width / 2, rect.height / 2)));
  if (r == 0) return true;
  double cx = std::clamp(px, rect.x + r, rect.x + rect.width - r);
  double cy = std::clamp(py, rect.y + r, rect.y + rect.height - r);
  return r >= std::hypot(px - cx, py - cy);
}

bool arrow_head_hit(double px, double py, double tip_x, double tip_y, double angle, double length,
                    double tolerance) {
  auto [w1, w2] = arrow_head_points(tip_x, tip_y, angle, length);
  return distance_to_segment(px, py, tip_x, tip_y, w1.x, w1.y) <= tolerance ||
         distance_to_segment(px, py, tip_x, tip_y, w2.x, w2.y) <= tolerance;
}

bool all_finite(std::initializer_list<double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool contains_non_finite(std::initializer_list<double> values) {
  return !all_finite(values);
}

bool is_none_text(std::string_view text) {
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "none"[i]) return false;
  }
  return true;
}

}  // namespace kestrova
