/*
 * Turns flat lists of coordinates into fillable shapes. For a pen, stroke_points smooths the input
 * and gives each kept point a backward direction and a running length; stroke_outline offsets
 * those points to both sides by a pressure-dependent radius, and closed_outline joins the sides
 * and caps into one ring. A highlighter skips all that and offsets its raw points by half a
 * constant width. outline_to_path makes either ring a curved path. The steps hand over plain
 * vectors and keep no state between calls.
 */
#include "app/render/freehand.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrova::render {
namespace {

// Slightly more than π, so at t = 1 a half-turn cap ends just past the opposite side rather than
// short of it.
constexpr double kFixedPi = std::numbers::pi + 0.0001;
constexpr double kStreamline = 0.575;  // 0.15 + 0.85 × (1 - 0.5)

QPointF unit(QPointF v) {
  double len = std::hypot(v.x(), v.y());
  return len == 0 ? QPointF(0, 0) : v * (1.0 / len);  // QPointF's division asserts on NaN
}
// Stroke vectors point backwards: a stroke running towards +x has the vector (-1, 0), which gives
// (0, 1) here. The left list takes point minus offset, the right list point plus offset.
QPointF perpendicular(QPointF v) {
  return {v.y(), -v.x()};
}
double dot(QPointF a, QPointF b) {
  return a.x() * b.x() + a.y() * b.y();
}
QPointF rotate(QPointF p, QPointF c, double a) {
  double s = std::sin(a), co = std::cos(a);
  double px = p.x() - c.x(), py = p.y() - c.y();
  return {c.x() + px * co - py * s, c.y() + py * co + px * s};
}
QPointF pos(const StrokePoint& p) {
  return {p.x, p.y};
}
QPointF vec(const StrokePoint& p) {
  return {p.vector_x, p.vector_y};
}
double dist2(QPointF a, QPointF b) {
  return (a.x() - b.x()) * (a.x() - b.x()) + (a.y() - b.y()) * (a.y() - b.y());
}

std::vector<QPointF> pairs(std::span<const double> flat) {
  std::vector<QPointF> out;
  out.reserve(flat.size() / 2);
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

}  // namespace

std::vector<StrokePoint> stroke_points(std::span<const QPointF> input, double min_length) {
  std::vector<QPointF> pts(input.begin(), input.end());
  if (pts.empty()) return {};
  // Each output lags behind its input, so a lone second point would end the stroke 57.5% of the
  // way along. With quarter steps the inputs from 0 to 8 become 0, 2, 4, 6, 8, and if none is
  // dropped the stroke ends near 6.57 instead of 4.6.
  if (pts.size() == 2) {
    QPointF p0 = pts[0], d = pts[1] - pts[0];
    pts = {p0};
    for (int k = 1; k <= 4; ++k) pts.push_back(p0 + d * (k / 4.0));
  } else if (pts.size() == 1) {
    pts.push_back(pts[0] + QPointF(1, 1));
  }
  std::vector<StrokePoint> out;
  out.push_back({pts[0].x(), pts[0].y(), 1, 1, 0.25, 0, 0});
  double running = 0;
  bool reached = false;
  const std::size_t n = pts.size();
  for (std::size_t i = 1; i < n; ++i) {
    QPointF prev = pos(out.back());
    QPointF candidate = prev + (pts[i] - prev) * kStreamline;
    // A step of zero length has no direction to offset the sides from.
    if (candidate.x() == prev.x() && candidate.y() == prev.y()) continue;
    double distance = std::hypot(candidate.x() - prev.x(), candidate.y() - prev.y());
    running += distance;
    // Early points are dropped until the running length reaches min_length. Meanwhile prev stays
    // the first point, so each distance is measured from there. The last input is exempt, so a
    // short stroke still gets an end.
    if (!reached && i < n - 1) {
      if (running < min_length) continue;
      reached = true;
    }
    QPointF v = unit(prev - candidate);
    out.push_back({candidate.x(), candidate.y(), v.x(), v.y(), 0.5, distance, running});
  }
  // The first point has no predecessor, so it borrows the direction of the second, or gets none if
  // it is alone.
  if (out.size() > 1) {
    out[0].vector_x = out[1].vector_x;
    out[0].vector_y = out[1].vector_y;
  } else {
    out[0].vector_x = out[0].vector_y = 0;
  }
  return out;
}

namespace {

// The two sides joined by their caps: round at the start, a wider turn at the end; a lone point is a dot.
std::optional<Outline> closed_outline(std::span<const StrokePoint> pts, const Outline& left,
                                      const Outline& right, double radius, std::optional<double> first_radius,
                                      std::optional<std::size_t> budget) {
  const std::size_t n = pts.size();
  const QPointF first = pos(pts[0]);
  if (n == 1) {
    if (budget && *budget < 13) return std::nullopt;
    // A single point has no direction, so the ring starts at a fixed diagonal offset and makes one
    // full turn.
    QPointF start = first - unit(QPointF(-1, 1)) * first_radius.value_or(radius);
    Outline dot_points;
    for (double t = 1.0 / 13; t <= 1; t += 1.0 / 13)
      dot_points.push_back(rotate(start, first, 2 * kFixedPi * t));
    return dot_points;
  }
  // Swinging the first right point half a turn about the stroke's start leads back to the left
  // side, where the outline began.
  Outline start_cap;
  if (!right.empty())
    for (double t = 1.0 / 13; t <= 1; t += 1.0 / 13)
      start_cap.push_back(rotate(right.front(), first, kFixedPi * t));
  Outline end_cap;
  const StrokePoint& lp = pts.back();
  const QPointF last_point = pos(lp);
  // This is the last point minus perpendicular(vector) × radius, the place where the left side
  // ends. Three half turns from there finish on the right side, which then runs backwards to the
  // start.
  const QPointF end_start = last_point + QPointF(-lp.vector_y, lp.vector_x) * radius;
  for (double t = 1.0 / 29; t < 1; t += 1.0 / 29)
    end_cap.push_back(rotate(end_start, last_point, 3 * kFixedPi * t));
  // The caps are counted at no less than their real size, so an outline that passes fits the
  // budget. Two sides of 10 points count as 10 + 10 + 13 + 29 + 13 = 75.
  if (budget && left.size() + right.size() + 13 + 29 + (right.empty() ? 0 : 13) > *budget)
    return std::nullopt;

  Outline outline;
  outline.reserve(left.size() + end_cap.size() + right.size() + start_cap.size());
  outline.insert(outline.end(), left.begin(), left.end());
  outline.insert(outline.end(), end_cap.begin(), end_cap.end());
  outline.insert(outline.end(), right.rbegin(), right.rend());
  outline.insert(outline.end(), start_cap.begin(), start_cap.end());
  return outline;
}

}  // namespace

std::optional<Outline> stroke_outline(std::span<const StrokePoint> pts, const StrokeOptions& o,
                                      std::optional<std::size_t> budget) {
  if (pts.empty() || !(o.size > 0)) return Outline{};
  const std::size_t n = pts.size();
  // With thinning 0.5, pressures of 0, 0.5 and 1 give radii of 0.25, 0.5 and 0.75 × size.
  auto radius_for = [&](double p) { return o.size * (0.5 - o.thinning * (0.5 - p)); };
  const double total = pts.back().running_length;
  const double min_distance = (o.smoothing * o.size) * (o.smoothing * o.size);
  // A longer step means a faster stroke and a lower pressure target, approached gradually. With
  // size 10, distance 5 and acc 0.25, sp and rp are both 0.5 and the result is 0.25 + 0.25 × 0.5 ×
  // 0.275 ≈ 0.284.
  auto simulated = [&](double acc, double distance) {
    double sp = std::min(1.0, distance / o.size);
    double rp = std::min(1.0, 1 - sp);
    return std::min(1.0, acc + (rp - acc) * sp * 0.275);
  };

  double prev_pressure = pts[0].pressure;
  // Blending up to ten opening points keeps the starting width from resting on a single sample.
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 10); ++i) {
    double p = o.simulate_pressure ? simulated(prev_pressure, pts[i].distance) : pts[i].pressure;
    prev_pressure = (prev_pressure + p) / 2;
  }
  double radius = radius_for(pts.back().pressure);
  std::optional<double> first_radius;
  Outline left, right;
  QPointF prev_vector = vec(pts[0]);
  QPointF pl = pos(pts[0]), pr = pl;
  bool prev_corner = false;
  std::size_t pushed = 0;
  auto push = [&](Outline& list, QPointF p) {
    ++pushed;
    if (budget && pushed > *budget) return false;
    list.push_back(p);
    return true;
  };

  for (std::size_t i = 0; i < n; ++i) {
    const StrokePoint& sp = pts[i];
    const bool last = i == n - 1;
    // Points within 3 units of the end are left to the end cap; the last point itself is always
    // handled.
    if (!last && total - sp.running_length < 3) continue;
    double pressure = sp.pressure;
    if (o.thinning != 0) {
      if (o.simulate_pressure) pressure = simulated(prev_pressure, sp.distance);
      radius = radius_for(pressure);
    } else {
      radius = o.size / 2;
    }
    if (!first_radius) first_radius = radius;
    radius = std::max(radius, 0.01);

    const QPointF point = pos(sp), vector = vec(sp);
    const QPointF next_vector = last ? vector : vec(pts[i + 1]);
    const double next_dot = last ? 1 : dot(vector, next_vector);
    const double prev_dot = dot(vector, prev_vector);

    // A negative dot product is a turn of more than 90°. Each side sweeps half a circle about the
    // point, which also swaps the two sides, as the reversed direction needs. prev_vector keeps
    // the direction from before the turn, so prev_corner stops the next point from drawing the
    // same corner again.
    if ((prev_dot < 0 && !prev_corner) || next_dot < 0) {
      QPointF offset = perpendicular(prev_vector) * radius;
      for (double t = 0; t <= 1; t += 1.0 / 13) {
        pl = rotate(point - offset, point, kFixedPi * t);
        pr = rotate(point + offset, point, -kFixedPi * t);
        if (!push(left, pl) || !push(right, pr)) return std::nullopt;
      }
      if (next_dot < 0) prev_corner = true;
      continue;
    }
    prev_corner = false;
    if (last) {
      QPointF offset = perpendicular(vector) * radius;
      if (!push(left, point - offset) || !push(right, point + offset)) return std::nullopt;
      continue;
    }
    // On a straight run next_dot is 1 and the offset follows the current vector; as the turn nears
    // 90° it swings to the next one.
    QPointF offset = perpendicular(next_vector + (vector - next_vector) * next_dot) * radius;
    QPointF tl = point - offset, tr = point + offset;
    // Side points too close to the last kept one are dropped to smooth the edge. A pen of width 5
    // has size 10 and smoothing 0.6, so they must lie more than 6 apart.
    if (i <= 1 || dist2(pl, tl) > min_distance) {
      if (!push(left, tl)) return std::nullopt;
      pl = tl;
    }
    if (i <= 1 || dist2(pr, tr) > min_distance) {
      if (!push(right, tr)) return std::nullopt;
      pr = tr;
    }
    prev_pressure = pressure;
    prev_vector = vector;
  }

  return closed_outline(pts, left, right, radius, first_radius, budget);
}

// pen_hit in hit_geometry.cpp builds its outline from the same numbers; change both together, or
// hits stop matching the drawn stroke.
Outline pen_outline(std::span<const double> flat, double stroke_width) {
  std::vector<QPointF> points = pairs(flat);
  if (points.empty()) return {};
  StrokeOptions options{2 * stroke_width, 0.5, 0.6, 0.5, true};
  auto outline = stroke_outline(stroke_points(points, 2 * stroke_width), options);
  return outline ? std::move(*outline) : Outline{};
}

// Each point moves along the normal of the segment ahead of it, the last along the one behind.
// Points (0, 0) and (10, 0) at width 4 give the ring (0, 2), (10, 2), (10, -2), (0, -2).
Outline highlight_outline(std::span<const double> flat, double width) {
  std::vector<QPointF> points = pairs(flat);
  if (points.size() < 2) return {};
  Outline left, right;
  for (std::size_t i = 0; i < points.size(); ++i) {
    QPointF d = i + 1 < points.size() ? points[i + 1] - points[i] : points[i] - points[i - 1];
    double len = std::hypot(d.x(), d.y());
    QPointF nrm = len == 0 ? QPointF(0, width / 2) : QPointF(-d.y() / len, d.x() / len) * (width / 2);
    left.push_back(points[i] + nrm);
    right.push_back(points[i] - nrm);
  }
  left.insert(left.end(), right.rbegin(), right.rend());
  return left;
}

std::optional<QPainterPath> outline_to_path(const Outline& outline) {
  if (outline.empty()) return std::nullopt;
  auto f = [](double v) { return static_cast<double>(static_cast<float>(v)); };
  for (QPointF p : outline)
    if (!std::isfinite(f(p.x())) || !std::isfinite(f(p.y()))) return std::nullopt;
  QPainterPath path;
  path.moveTo(f(outline[0].x()), f(outline[0].y()));
  // The first curve has its control point at its own start, so it is a straight line to the first
  // midpoint; closing the path adds the straight line back from the last midpoint.
  for (std::size_t i = 0; i < outline.size(); ++i) {
    QPointF p = outline[i], q = outline[(i + 1) % outline.size()];
    path.quadTo(f(p.x()), f(p.y()), f((p.x() + q.x()) / 2), f((p.y() + q.y()) / 2));
  }
  path.closeSubpath();
  return path;
}

}  // namespace kestrova::render
