/*
 * Finds the mark under a point by walking the marks from the top down and testing each by its
 * kind. A strong hit ends the walk; a weak one, from a coarse box test, is remembered and used
 * only if nothing below is hit strongly. Pen and highlighter strokes are tested against outlines
 * built by freehand.cpp, using distance to the edge and a winding number. One HitBudget is shared
 * by the whole walk, so costly strokes fall back to their boxes once it runs low. A
 * StrokeBoxCache, when given, keeps those boxes between calls.
 */
#include "app/render/hit_geometry.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

#include "app/render/arrow_geometry.h"
#include "app/render/freehand.h"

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

// Tests a point against one quadratic curve by halving it until each piece is nearly straight.
// With a winding counter it also adds up the crossings of those pieces. The counter is complete
// only when the answer is Miss; after Hit or Undecided it may hold part of the curve.
struct CurveWalk {
  double px, py, tolerance, scale;
  // Belongs to the caller and keeps counting from curve to curve, so one budget limits a whole
  // series of them.
  std::uint32_t& subdivisions;
  int* winding;  // null for `curve_near`

  // Depth first, first halves first, as a recursion would go; the second halves wait on a small stack
  // rather than in call frames, which cost more than the geometry of a step.
  CurveHit run(Point p0, Point p1, Point p2, int depth) {
    struct Piece {
      Point p0, p1, p2;
      int depth;
    };
    // Each split leaves one half waiting and lowers the depth by one, and a piece taken up again
    // resumes at the depth stored with it. So no more halves wait than the starting depth allows,
    // at most 64.
    std::array<Piece, kMaxDepth + 1> later;
    std::size_t waiting = 0;
    depth = std::min(depth, kMaxDepth) - 1;
    // Each piece looked at costs one unit, whether it is split or not. Once the shared budget is
    // spent, later curves come back Undecided at once.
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
      // 0.0625 is 0.25², so a piece counts as straight when its control point is within 0.25 of
      // the chord after scaling. At scale 2 that is 0.125 in the curve's own units.
      if (scale <= 0 || scale * scale * flatness_sq <= 0.0625) {
        double flatness = std::sqrt(flatness_sq);
        double d = distance_to_segment(px, py, p0.x, p0.y, p2.x, p2.y);
        // The curve strays from its chord by no more than the control point does, so adding
        // flatness keeps a point near the real curve from being missed.
        if (d <= tolerance + flatness) return CurveHit::Hit;
        if (winding) add_crossing(px, py, p0.x, p0.y, p2.x, p2.y, *winding);
        if (waiting == 0) return CurveHit::Miss;
        // The half stored last is the one that continues the curve from the piece just finished,
        // so pieces are visited in order along it.
        const Piece& next = later[--waiting];
        p0 = next.p0, p1 = next.p1, p2 = next.p2, depth = next.depth;
        continue;
      }
      // The depth ran out before the piece became straight enough to judge.
      if (depth < 0) return CurveHit::Undecided;
      // Splits the curve at its middle. For (0, 0), (4, 8), (8, 0) this gives q0 (2, 4), q1 (6, 4)
      // and m (4, 4), which lies on the curve and is shared by both halves.
      Point q0{(p0.x + p1.x) / 2, (p0.y + p1.y) / 2};
      Point q1{(p1.x + p2.x) / 2, (p1.y + p2.y) / 2};
      Point m{(q0.x + q1.x) / 2, (q0.y + q1.y) / 2};
      --depth;
      // The second half has to be stored before p1 and p2 are overwritten with the first.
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

// Projects the point onto the line and holds t to the segment. For (0, 0) to (10, 0), the point
// (3, 4) has t = 0.3 and distance 4, while (13, 4) is held to t = 1 and has distance 5. Non-finite
// input gives infinity, which fails a comparison with any finite tolerance.
double distance_to_segment(double px, double py, double ax, double ay, double bx, double by) {
  if (!all_finite({px, py, ax, ay, bx, by})) return kInfinity;
  double dx = bx - ax, dy = by - ay;
  double length_sq = dx * dx + dy * dy;
  if (!std::isfinite(length_sq)) return kInfinity;
  if (length_sq == 0) return std::hypot(px - ax, py - ay);
  double t = std::clamp(((px - ax) * dx + (py - ay) * dy) / length_sq, 0.0, 1.0);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// Counts edges crossed by a ray from the point towards +x: plus one where y increases, minus one
// where it decreases. The y range includes its lower end and excludes its upper one, so a vertex
// shared by two rising edges counts once and a level edge not at all. For the point (0, 5) and the
// edge (10, 0) to (10, 10), side is 100 and winding goes up.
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
  // A quadratic stays within the box around its three control points, so a point outside the grown
  // box is a Miss that costs no subdivisions.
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
  // Held to half the shorter side, which also keeps the clamp limits below in order: a 10 × 6 box
  // asked for radius 8 uses 3. fmin ignores a NaN radius and takes the half side, and a negative
  // radius becomes 0.
  double r = std::max(0.0, std::fmin(radius, std::min(rect.width / 2, rect.height / 2)));
  if (r == 0) return true;
  // The nearest point of the rectangle shrunk by r; only in the corners do both coordinates differ
  // from the point's. For a 10 × 10 box at the origin with r = 2, (1, 1) is 1.41 from (2, 2) and
  // inside, while (0.2, 0.2) is 2.55 away and outside.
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

// Folds ASCII capitals by hand, so "None" and "NONE" match whatever the locale.
bool is_none_text(std::string_view text) {
  if (text.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "none"[i]) return false;
  }
  return true;
}

namespace {

// Weak means that only a coarse box was tested, so it gives way to a Strong hit on any mark below.
enum class Hit : std::uint8_t { Miss, Weak, Strong };

// Limits the work of one walk over the marks. points and vertices count down to zero, while
// subdivisions counts up to kCurveSubdivisionBudget.
struct HitBudget {
  std::uint32_t points = kStrokePointBudget;
  std::uint32_t vertices = kOutlineVertexBudget;
  std::uint32_t subdivisions = 0;
  bool outlines_spent = false;
};

using Box = StrokeBoxCache::Box;

// One pass of plain comparisons (fmin and fmax are calls); only a stroke holding a non-finite coordinate
// takes the second pass, in which fmin and fmax pass over NaN as the coarse test needs.
Box scan_stroke_box(const std::vector<double>& flat) {
  // Reads the first pair unconditionally, so callers must pass at least two numbers.
  Box b{flat[0], flat[0], flat[1], flat[1], true};
  // Rounds down to an even count, so a trailing x without its y is ignored: 7 numbers are read as
  // 6.
  const std::size_t n = flat.size() & ~std::size_t{1};
  bool non_finite = false;
  for (std::size_t i = 0; i < n; i += 2) {
    const double x = flat[i], y = flat[i + 1];
    non_finite |= (x - x != 0) | (y - y != 0);  // NaN for infinities and NaN alone
    b.min_x = x < b.min_x ? x : b.min_x, b.max_x = x > b.max_x ? x : b.max_x;
    b.min_y = y < b.min_y ? y : b.min_y, b.max_y = y > b.max_y ? y : b.max_y;
  }
  if (!non_finite) return b;
  b = Box{flat[0], flat[0], flat[1], flat[1], false};
  for (std::size_t i = 0; i < n; i += 2) {
    b.min_x = std::fmin(b.min_x, flat[i]), b.max_x = std::fmax(b.max_x, flat[i]);
    b.min_y = std::fmin(b.min_y, flat[i + 1]), b.max_y = std::fmax(b.max_y, flat[i + 1]);
  }
  return b;
}

// A stroke's box, through the cache when there is one.
struct StrokeBoxes {
  StrokeBoxCache* cache = nullptr;
  [[nodiscard]] Box of(const std::shared_ptr<const Annotation>& mark, const std::vector<double>& flat) const {
    return cache != nullptr ? cache->box_of(mark, flat) : scan_stroke_box(flat);
  }
};

bool in_box(const Box& b, Point p, double margin) {
  return p.x >= b.min_x - margin && p.x <= b.max_x + margin && p.y >= b.min_y - margin &&
         p.y <= b.max_y + margin;
}

Hit coarse_stroke_hit(const std::vector<double>& flat, const Box* box, Point p) {
  // With no pair to bound, the stroke is treated as a point at the origin. Otherwise box must not
  // be null, which holds because stroke_box returns one exactly when there are two numbers or
  // more.
  if (flat.size() < 2) return std::abs(p.x) <= 4 && std::abs(p.y) <= 4 ? Hit::Weak : Hit::Miss;
  return in_box(*box, p, 4) ? Hit::Weak : Hit::Miss;
}

Point midpoint(QPointF a, QPointF b) {
  return {(a.x() + b.x()) / 2, (a.y() + b.y()) / 2};
}

// The outline read as the renderer fills it: straight from q0 to the first midpoint, quadratic pieces
// through the vertices, straight back to q0. Undecided when the subdivision budget ran out.
CurveHit smooth_outline_hit(const render::Outline& q, Point p, double tol, double scale,
                            std::uint32_t& subdivisions) {
  // q must have at least one vertex, as its first is read at once; pen_hit turns empty outlines
  // away beforehand.
  const std::size_t n = q.size();
  int winding = 0;
  const Point first{q[0].x(), q[0].y()};
  Point from = midpoint(q[0], q[n > 1 ? 1 : 0]);
  if (distance_to_segment(p.x, p.y, first.x, first.y, from.x, from.y) <= tol) return CurveHit::Hit;
  add_crossing(p.x, p.y, first.x, first.y, from.x, from.y, winding);
  // Starts at vertex 1 because the piece around vertex 0 is the straight line handled above. The
  // index wraps, so the last curve ends halfway between the last vertex and the first.
  for (std::size_t i = 1; i < n; ++i) {
    const Point to = midpoint(q[i], q[(i + 1) % n]);
    const CurveHit hit = curve_hit_with_winding(p.x, p.y, from, {q[i].x(), q[i].y()}, to, tol, scale, 16,
                                                subdivisions, winding);
    // Hit needs no further edges, and after Undecided the winding number is incomplete and must
    // not be read.
    if (hit != CurveHit::Miss) return hit;
    from = to;
  }
  if (distance_to_segment(p.x, p.y, from.x, from.y, first.x, first.y) <= tol) return CurveHit::Hit;
  add_crossing(p.x, p.y, from.x, from.y, first.x, first.y, winding);
  // A point farther than tol from the edge is inside when the crossings do not cancel out.
  return winding != 0 ? CurveHit::Hit : CurveHit::Miss;
}

std::vector<QPointF> point_pairs(const std::vector<double>& flat) {
  std::vector<QPointF> out;
  out.reserve(flat.size() / 2);
  for (std::size_t i = 0; i + 1 < flat.size(); i += 2) out.emplace_back(flat[i], flat[i + 1]);
  return out;
}

// A stroke's box when it has points to bound.
std::optional<Box> stroke_box(const StrokeBoxes& boxes, const std::shared_ptr<const Annotation>& mark,
                              const std::vector<double>& flat) {
  if (flat.size() < 2) return std::nullopt;
  return boxes.of(mark, flat);
}

Hit pen_hit(const std::shared_ptr<const Annotation>& mark, Point p, double tol, double scale,
            HitBudget& budget, const StrokeBoxes& boxes) {
  const Annotation::Pen& pen = *mark->as<Annotation::Pen>();
  const std::optional<Box> box = stroke_box(boxes, mark, pen.points);
  const Box* b = box ? &*box : nullptr;
  const std::size_t count = pen.points.size() / 2;
  const double w = pen.stroke_width;
  // A stroke too long for what is left of the budget is judged by its box and takes nothing from
  // the budget, so shorter strokes below can still be tested exactly.
  if (count > budget.points || !std::isfinite(w) || !(w > 0) || !all_finite({p.x, p.y}))
    return coarse_stroke_hit(pen.points, b, p);
  // Cannot wrap, because count was just checked against what is left.
  budget.points -= static_cast<std::uint32_t>(count);
  // The outline has size 2w and thinning 0.5, so its radius is at most 2w × 0.75 = 1.5w; a width
  // of 4 reaches 6 units from the centre line. Points beyond that are ruled out before an outline
  // is built. A box with non-finite coordinates cannot rule anything out, so it gets the coarse
  // test.
  if (b == nullptr || !b->finite || !in_box(*b, p, 1.5 * w + tol))
    return b != nullptr && !b->finite ? coarse_stroke_hit(pen.points, b, p) : Hit::Miss;
  // Once one outline has overrun the vertex budget, later strokes are not built at all, since even
  // a failed attempt costs work.
  if (budget.outlines_spent) return coarse_stroke_hit(pen.points, b, p);
  // The renderer's own pen outline, so the test follows the drawn swell and caps.
  const render::StrokeOptions options{2 * w, 0.5, 0.6, 0.5, true};
  const std::vector<QPointF> pairs = point_pairs(pen.points);
  auto outline = render::stroke_outline(render::stroke_points(pairs, 2 * w), options, budget.vertices);
  if (!outline) {
    budget.outlines_spent = true;
    return coarse_stroke_hit(pen.points, b, p);
  }
  budget.vertices -= static_cast<std::uint32_t>(outline->size());
  if (outline->empty()) return Hit::Miss;
  switch (smooth_outline_hit(*outline, p, tol, scale, budget.subdivisions)) {
    case CurveHit::Hit:
      return Hit::Strong;
    case CurveHit::Miss:
      return Hit::Miss;
    // The curve test gave up, so the answer drops to the stroke's box and is Weak at best.
    case CurveHit::Undecided:
      break;
  }
  return coarse_stroke_hit(pen.points, b, p);
}

Hit highlight_hit(const std::shared_ptr<const Annotation>& owner, Point p, double tol, HitBudget& budget,
                  const StrokeBoxes& boxes) {
  const Annotation::Highlight& mark = *owner->as<Annotation::Highlight>();
  const std::optional<Box> box = stroke_box(boxes, owner, mark.points);
  const Box* b = box ? &*box : nullptr;
  const std::size_t count = mark.points.size() / 2;
  // The sign of the width is dropped. A width of 0 is accepted, unlike for a pen, and leaves a
  // bare line that can still be hit within tol.
  const double w = std::abs(mark.stroke_width);
  if (count > budget.points || !std::isfinite(w) || !all_finite({p.x, p.y}))
    return coarse_stroke_hit(mark.points, b, p);
  budget.points -= static_cast<std::uint32_t>(count);
  if (b == nullptr || !b->finite || !in_box(*b, p, w * 0.5 + tol))
    return b != nullptr && !b->finite ? coarse_stroke_hit(mark.points, b, p) : Hit::Miss;
  // A highlighter outline has two vertices per point, the same as the count of numbers in an even
  // list, so its cost is known before it is built. One that is too large does not set
  // outlines_spent, and a smaller one below may still fit.
  if (budget.outlines_spent || mark.points.size() > budget.vertices)
    return coarse_stroke_hit(mark.points, b, p);
  const render::Outline outline = render::highlight_outline(mark.points, w);
  budget.vertices -= static_cast<std::uint32_t>(std::min<std::size_t>(outline.size(), budget.vertices));
  // Fewer than two points make no band, so there is nothing to hit.
  if (outline.empty()) return Hit::Miss;
  int winding = 0;
  for (std::size_t i = 0; i < outline.size(); ++i) {
    const QPointF a = outline[i], b2 = outline[(i + 1) % outline.size()];
    if (distance_to_segment(p.x, p.y, a.x(), a.y(), b2.x(), b2.y()) <= tol) return Hit::Strong;
    add_crossing(p.x, p.y, a.x(), a.y(), b2.x(), b2.y(), winding);
  }
  return winding != 0 ? Hit::Strong : Hit::Miss;
}

bool has_fill(const std::optional<std::string>& fill) {
  return fill && !is_none_text(*fill);
}

bool in_grown_bounds(const Bounds& b, Point p, double margin) {
  return p.x >= b.min_x - margin && p.x <= b.max_x + margin && p.y >= b.min_y - margin &&
         p.y <= b.max_y + margin;
}

Hit box_hit(bool strong) {
  return strong ? Hit::Strong : Hit::Miss;
}

Hit rectangle_hit(const Annotation::Rectangle& r, Point p, double tol) {
  // A negative width or height means the rectangle extends the other way: x = 10 with width -4
  // becomes x = 6 with width 4.
  const RectD box{r.width < 0 ? r.x + r.width : r.x, r.height < 0 ? r.y + r.height : r.y, std::abs(r.width),
                  std::abs(r.height)};
  if (!(box.width > 0) || !(box.height > 0)) return Hit::Miss;
  if (has_fill(r.fill) && rounded_rect_contains(p.x, p.y, box, 1)) return Hit::Strong;
  // An unfilled rectangle is hit in a band of g on either side of its edge, inside the grown box
  // but outside the shrunken one. With a stroke of 2 and tol 4, g is 5, so a rectangle up to 10
  // wide has no hole left and is hit anywhere inside.
  const double g = std::abs(r.stroke_width) * 0.5 + tol;
  if (!rounded_rect_contains(p.x, p.y, {box.x - g, box.y - g, box.width + 2 * g, box.height + 2 * g}, g + 1))
    return Hit::Miss;
  const RectD inner{box.x + g, box.y + g, box.width - 2 * g, box.height - 2 * g};
  if (inner.width > 0 && inner.height > 0 && rounded_rect_contains(p.x, p.y, inner, std::max(1 - g, 0.0)))
    return Hit::Miss;
  return Hit::Strong;
}

Hit arrow_hit(const Annotation::Arrow& a, Point p, double tol, double scale, HitBudget& budget) {
  const double w = a.stroke_width, m = std::abs(w) * 0.5 + tol;
  const auto [x1, y1, x2, y2] = a.points;
  if (!all_finite({x1, y1, x2, y2, w, m})) return Hit::Miss;
  const std::optional<std::string_view> style =
      a.arrow_style ? std::optional<std::string_view>(*a.arrow_style) : std::nullopt;
  // With a control point the shaft is a quadratic curve, without one a straight line.
  const std::optional<Point> control = arrow_control_point(x1, y1, x2, y2, style, a.bend_offset);
  if (control) {
    switch (curve_near(p.x, p.y, {x1, y1}, *control, {x2, y2}, m, scale, 16, budget.subdivisions)) {
      case CurveHit::Hit:
        return Hit::Strong;
      case CurveHit::Undecided:
        // With the curve undecided, the bounds grown by 4 decide for the whole arrow and the heads
        // are not tested.
        return in_grown_bounds(Annotation(a).bounds(), p, 4) ? Hit::Weak : Hit::Miss;
      case CurveHit::Miss:
        break;
    }
  } else if (distance_to_segment(p.x, p.y, x1, y1, x2, y2) <= m) {
    return Hit::Strong;
  }
  const double length = arrow_head_length(w);
  // A quadratic arrives at its end along the line from its control point, so the head is turned
  // that way; a straight arrow uses its other end instead.
  const Point from_end = control.value_or(Point{x1, y1});
  if (arrow_head_hit(p.x, p.y, x2, y2, std::atan2(y2 - from_end.y, x2 - from_end.x), length, m))
    return Hit::Strong;
  if (style && arrow_has_two_heads(*style)) {
    const Point from_start = control.value_or(Point{x2, y2});
    if (arrow_head_hit(p.x, p.y, x1, y1, std::atan2(y1 - from_start.y, x1 - from_start.x), length, m))
      return Hit::Strong;
  }
  return Hit::Miss;
}

Hit text_hit(const Annotation& mark, Point p) {
  const std::optional<TextBox> box = mark.text_box();
  if (!box || !all_finite({box->width, box->height, box->center_x, box->center_y, box->rotation}))
    return Hit::Miss;
  // Turn the point back by the rotation, then test against the upright box.
  const double theta = -box->rotation * std::numbers::pi / 180;
  // For a rotation of 90°, theta is -90°, and a point 5 below the centre is tested as one 5 to its
  // right.
  const double dx = p.x - box->center_x, dy = p.y - box->center_y;
  const double x = box->center_x + dx * std::cos(theta) - dy * std::sin(theta);
  const double y = box->center_y + dx * std::sin(theta) + dy * std::cos(theta);
  return box_hit(x >= box->left && x <= box->left + box->width && y >= box->top &&
                 y <= box->top + box->height);
}

Hit hit_mark(const std::shared_ptr<const Annotation>& owner, Point p, double tol, double scale,
             HitBudget& budget, const StrokeBoxes& boxes) {
  const Annotation& mark = *owner;
  switch (mark.kind()) {
    case AnnotationKind::Pen:
      return pen_hit(owner, p, tol, scale, budget, boxes);
    case AnnotationKind::Highlight:
      return highlight_hit(owner, p, tol, budget, boxes);
    case AnnotationKind::Rectangle:
      return rectangle_hit(*mark.as<Annotation::Rectangle>(), p, tol);
    case AnnotationKind::Circle: {
      const auto& c = *mark.as<Annotation::Circle>();
      // Turns away NaN as well as zero and negative radii.
      if (!(c.radius > 0)) return Hit::Miss;
      const double d = std::hypot(p.x - c.x, p.y - c.y);
      if (has_fill(c.fill) && d <= c.radius) return Hit::Strong;
      // Measures the distance to the circle line, not to its centre. With radius 50, stroke 2 and
      // tol 4, points from 45 to 55 away from the centre are hit, and the middle of an unfilled
      // circle is not.
      return box_hit(std::abs(d - c.radius) <= std::abs(c.stroke_width) * 0.5 + tol);
    }
    case AnnotationKind::Line: {
      const auto& l = *mark.as<Annotation::Line>();
      return box_hit(distance_to_segment(p.x, p.y, l.points[0], l.points[1], l.points[2], l.points[3]) <=
                     std::abs(l.stroke_width) * 0.5 + tol);
    }
    case AnnotationKind::Arrow:
      return arrow_hit(*mark.as<Annotation::Arrow>(), p, tol, scale, budget);
    case AnnotationKind::Text:
      return text_hit(mark, p);
    case AnnotationKind::Number:
    case AnnotationKind::Redact: {
      // A fixed margin in image pixels, whatever the zoom.
      return box_hit(in_grown_bounds(mark.bounds(), p, 4));
    }
  }
  return Hit::Miss;
}

const Annotation* topmost_at(Point p, std::span<const std::shared_ptr<const Annotation>> marks, double zoom,
                             StrokeBoxCache* cache) {
  // The tolerance is 4 at zoom 1 and shrinks as the zoom grows: 2 at zoom 2, 8 at zoom 0.5. The
  // floor of 0.01 holds it to 400 and avoids a division by zero.
  const double scale = std::max(zoom, 0.01);
  const double tol = 4 / scale;
  // Fresh for each call, and spent on the topmost marks first.
  HitBudget budget;
  const StrokeBoxes boxes{cache};
  const Annotation* weak = nullptr;
  // Later marks are drawn over earlier ones. A blackout's second, solid entry tests the same mark, so
  // one visit stands for both.
  for (auto it = marks.rbegin(); it != marks.rend(); ++it) {
    if (!*it) continue;
    const Hit hit = hit_mark(*it, p, tol, scale, budget, boxes);
    if (hit == Hit::Strong) return it->get();
    // Keeps the first weak hit, which is the topmost one, and goes on looking for a strong one
    // beneath it.
    if (hit == Hit::Weak && weak == nullptr) weak = it->get();
  }
  return weak;
}

}  // namespace

const StrokeBoxCache::Box& StrokeBoxCache::box_of(const std::shared_ptr<const Annotation>& mark,
                                                  const std::vector<double>& points) {
  // Keyed by address. The entry does not keep its mark alive, so a later mark may turn up at the
  // same address. On a match points is not read again, so it must belong to mark.
  const auto it = entries_.find(mark.get());
  // The same object, not a new one at a freed one's address.
  if (it != entries_.end() && !it->second.mark.owner_before(mark) && !mark.owner_before(it->second.mark))
    return it->second.box;
  // Drops the entries of dead marks, then puts the next sweep at twice the survivors, so its cost
  // is spread over many insertions: 800 left give 1600, and 300 left give the minimum of 1024.
  if (entries_.size() >= sweep_at_) {
    std::erase_if(entries_, [](const auto& e) { return e.second.mark.expired(); });
    sweep_at_ = std::max<std::size_t>(1024, 2 * entries_.size());
  }
  // Also replaces a stale entry at a reused address. The returned reference points into the map,
  // and a later sweep may remove its entry; StrokeBoxes::of returns a copy for that reason.
  Entry& entry = entries_[mark.get()];
  entry = Entry{mark, scan_stroke_box(points)};
  return entry.box;
}

// Fills the cache ahead of time, so a later hit test need not scan long strokes. Null marks and
// marks other than pen and highlighter strokes are passed over.
void StrokeBoxCache::measure(std::span<const std::shared_ptr<const Annotation>> marks) {
  for (const auto& mark : marks) {
    if (!mark) continue;
    const std::vector<double>* points = nullptr;
    if (const auto* pen = mark->as<Annotation::Pen>()) points = &pen->points;
    if (const auto* highlight = mark->as<Annotation::Highlight>()) points = &highlight->points;
    if (points != nullptr && points->size() >= 2) (void)box_of(mark, *points);
  }
}

std::optional<std::string> annotation_at(Point p, std::span<const std::shared_ptr<const Annotation>> marks,
                                         double zoom, StrokeBoxCache* boxes) {
  const Annotation* mark = topmost_at(p, marks, zoom, boxes);
  if (mark == nullptr) return std::nullopt;
  return std::string(mark->id());
}

// Looks for the topmost mark of any kind and only then asks whether it is text, so text lying
// under another mark that is hit is not found.
std::optional<std::string> text_annotation_at(Point p,
                                              std::span<const std::shared_ptr<const Annotation>> marks,
                                              double zoom, StrokeBoxCache* boxes) {
  const Annotation* mark = topmost_at(p, marks, zoom, boxes);
  if (mark == nullptr || mark->kind() != AnnotationKind::Text) return std::nullopt;
  return std::string(mark->id());
}

}  // namespace kestrova
