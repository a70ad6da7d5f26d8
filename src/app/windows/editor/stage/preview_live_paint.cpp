/*
 * Paints marks and their outlines straight to the window as quads and filled paths, with no raster
 * and no state kept between calls. Geometry arrives in image units and goes through the
 * `ScreenMap`, while lengths such as stroke widths and radii are multiplied by the zoom
 * separately. The small path builders serve both the live marks and the outlines, so the two
 * follow the same geometry. Freehand strokes are also cut down to the area being repainted.
 */
#include "app/windows/editor/stage/preview_live_paint.h"

#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/render/arrow_geometry.h"
#include "app/render/color_text.h"
#include "app/render/freehand.h"

namespace kestrova {
namespace {

using render::Color;

constexpr Color kTransparent{0, 0, 0, 0};
constexpr double kLiveHeadAngle = 0.5;  // radians either side of the shaft

// Text that can't be parsed gives opaque black, so the mark stays visible.
Color color_of(std::string_view text) {
  return parse_color_or(text, Color{0, 0, 0, 1});
}

// Turns the path into the outline of its stroke and fills that. `width` is in screen pixels and is
// raised to at least 1, so a thin line doesn't fade out when zoomed far out: 0.4 is painted as 1.
void stroke(PreviewPainter& window, const QPainterPath& path, double width, Color color) {
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(width, 1.0));
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setMiterLimit(4);
  window.paint_path(stroker.createStroke(path), color);
}

// The runs of consecutive segments that can paint inside `area`, each carried on until its ends lie
// farther from the area than the stroke reaches (`reach`): the round caps where a run stops are then
// outside it, and inside it the runs' outline is the whole polyline's. All of it without an area.
QPainterPath polyline_near(const ScreenMap& at, std::span<const double> points,
                           const std::optional<QRectF>& area, double reach) {
  // `points` is a flat list of x, y pairs and must hold at least one pair, as the first is read
  // unchecked when there is no area.
  const std::size_t n = points.size() / 2;
  auto point = [&](std::size_t i) { return at.map(points[2 * i], points[2 * i + 1]); };
  QPainterPath path;
  if (!area) {
    path.moveTo(point(0));
    for (std::size_t i = 1; i < n; ++i) path.lineTo(point(i));
    return path;
  }
  const QRectF near = area->adjusted(-reach, -reach, reach, reach);
  auto inside = [&](std::size_t i) { return near.contains(point(i)); };
  // Compares the segment's bounding box, not the line itself. A diagonal passing a corner may
  // count although it misses the area; that costs a little extra path but never drops a visible
  // segment.
  auto touches = [&](std::size_t i) {  // the segment from point i to point i + 1
    const QPointF a = point(i), b = point(i + 1);
    return std::min(a.x(), b.x()) <= near.right() && std::max(a.x(), b.x()) >= near.left() &&
           std::min(a.y(), b.y()) <= near.bottom() && std::max(a.y(), b.y()) >= near.top();
  };
  for (std::size_t i = 0; i + 1 < n;) {
    if (!touches(i)) {
      ++i;
      continue;
    }
    // With x limits 0 to 100 and points at -100, -50, 50, 150 and 200 on a line through the area,
    // the segment from -50 is the first to touch. The run grows past 50, which is inside, and
    // stops at 150: it holds -50, 50 and 150.
    std::size_t first = i, last = i + 1;
    while (first > 0 && inside(first)) --first;
    while (last + 1 < n && (inside(last) || touches(last))) ++last;
    path.moveTo(point(first));
    for (std::size_t k = first + 1; k <= last; ++k) path.lineTo(point(k));
    // The search goes on from the run's last point, so no segment lands in two runs. `last` is at
    // least `i + 1`, so the loop always moves ahead.
    i = last;
  }
  return path;
}

// A mark dragged up or to the left has a negative size; the corners are sorted first. With x = 100
// and w = -30 the result spans 70 to 100.
QRectF normalized(const ScreenMap& at, double x, double y, double w, double h) {
  return at.map(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h));
}

// The path is empty when the radius isn't above zero; callers can test for that.
QPainterPath circle(const ScreenMap& at, double cx, double cy, double r) {
  QPainterPath path;
  if (r > 0) path.addEllipse(at.map(cx, cy), r * at.zoom, r * at.zoom);
  return path;
}

QPainterPath segment(const ScreenMap& at, double x1, double y1, double x2, double y2) {
  QPainterPath path;
  path.moveTo(at.map(x1, y1));
  path.lineTo(at.map(x2, y2));
  return path;
}

// The shaft, straight or through its control point, and where each head points from.
struct Shaft {
  QPainterPath path;
  // In image units, unlike the path, which is already in screen units: the points that the heads
  // at the arrow's end and start open towards.
  Point from_end, from_start;
};

Shaft arrow_shaft(const ScreenMap& at, const Annotation::Arrow& a) {
  const auto& p = a.points;
  // On a straight shaft each head looks back at the opposite end.
  Shaft s{segment(at, p[0], p[1], p[2], p[3]), {p[0], p[1]}, {p[2], p[3]}};
  if (auto c = arrow_control_point(p[0], p[1], p[2], p[3], a.arrow_style, a.bend_offset)) {
    s.path = QPainterPath(at.map(p[0], p[1]));
    s.path.quadTo(at.map(c->x, c->y), at.map(p[2], p[3]));
    // A quadratic curve leaves both its ends along the line to the control point, so aiming the
    // heads at it keeps them in line with the bent shaft.
    s.from_end = s.from_start = *c;
  }
  return s;
}

// Adds two barbs running back from `tip`, worked out in image units so they grow with the zoom.
// For a tip at (10, 0), `from` at (0, 0) and length 5, `back` is pi and the barbs end near (5.6,
// 2.4) and (5.6, -2.4).
void add_head(QPainterPath& path, const ScreenMap& at, Point tip, Point from, double length) {
  const double back = std::atan2(from.y - tip.y, from.x - tip.x);
  for (double side : {-kLiveHeadAngle, kLiveHeadAngle}) {
    path.moveTo(at.map(tip.x, tip.y));
    path.lineTo(at.map(tip.x + std::cos(back + side) * length, tip.y + std::sin(back + side) * length));
  }
}

}  // namespace

void paint_blackout_live(PreviewPainter& window, const ScreenMap& at, const Annotation::Redact& r) {
  if (r.width == 0 || r.height == 0) return;
  window.paint_quad(normalized(at, r.x, r.y, r.width, r.height), Color{0, 0, 0, 1}, 0, kTransparent,
                    2 * at.zoom);
}

void paint_rectangle_live(PreviewPainter& window, const ScreenMap& at, const Annotation::Rectangle& r) {
  // The fill needs an extent in both directions, but the border below doesn't: a rectangle dragged
  // flat still shows its stroke.
  if (r.fill && r.width != 0 && r.height != 0)
    window.paint_quad(normalized(at, r.x, r.y, r.width, r.height), color_of(*r.fill), 0, kTransparent,
                      at.zoom);
  const double w = r.stroke_width;
  if (!(w > 0)) return;
  const QRectF n = normalized(at, r.x, r.y, r.width, r.height);
  // The quad grows by half the stroke on every side, so that its border straddles the rectangle's
  // edge. A stroke of 4 at zoom 1.5 gives a border of 6 on a quad grown by 3.
  const double grow = w / 2 * at.zoom;
  window.paint_quad(n.adjusted(-grow, -grow, grow, grow), kTransparent, std::max(w * at.zoom, 1.0),
                    color_of(r.stroke), (w / 2 + 1) * at.zoom);
}

// Fills go down before strokes, so the inner half of a stroke isn't covered. Kinds without a
// branch, such as freehand marks, paint nothing here.
void paint_shape_live(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation) {
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Rectangle>) {
          QPainterPath path;
          path.addRect(normalized(at, k.x, k.y, k.width, k.height));
          if (k.fill) window.paint_path(path, color_of(*k.fill));
          stroke(window, path, k.stroke_width * at.zoom, color_of(k.stroke));
        } else if constexpr (std::is_same_v<K, Annotation::Circle>) {
          const QPainterPath path = circle(at, k.x, k.y, k.radius);
          if (path.isEmpty()) return;
          if (k.fill) window.paint_path(path, color_of(*k.fill));
          stroke(window, path, k.stroke_width * at.zoom, color_of(k.stroke));
        } else if constexpr (std::is_same_v<K, Annotation::Line>) {
          stroke(window, segment(at, k.points[0], k.points[1], k.points[2], k.points[3]),
                 k.stroke_width * at.zoom, color_of(k.stroke));
        } else if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          Shaft shaft = arrow_shaft(at, k);
          const double length = arrow_head_length(k.stroke_width);
          // The heads join the shaft's path and are painted in one call, so a translucent colour
          // isn't laid on twice where they meet.
          add_head(shaft.path, at, {k.points[2], k.points[3]}, shaft.from_end, length);
          if (k.arrow_style && arrow_has_two_heads(*k.arrow_style))
            add_head(shaft.path, at, {k.points[0], k.points[1]}, shaft.from_start, length);
          stroke(window, shaft.path, k.stroke_width * at.zoom, color_of(k.stroke));
        } else if constexpr (std::is_same_v<K, Annotation::Redact>) {
          QPainterPath path;
          path.addRect(normalized(at, k.x, k.y, k.width, k.height));
          // The effect itself isn't rendered here: a redaction other than a blackout is shown as a
          // box that lets 15 percent through.
          window.paint_path(path, Color{0, 0, 0, k.style == "blackout" ? 1.0f : 0.85f});
        }
      },
      annotation.value);
}

void paint_stroke_live(PreviewPainter& window, const ScreenMap& at, std::span<const double> points,
                       std::string_view color, double width, double opacity) {
  const std::size_t n = points.size() / 2;
  // Keeps an empty list from reaching the first-point reads below.
  if (n < 1 || points.size() < 2) return;
  // The opacity multiplies the colour's own alpha, so a half-transparent colour at opacity 0.5
  // ends at a quarter.
  const Color c = scale_color_alpha(color_of(color), static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  if (n == 1) {
    // A single point has no segment to stroke, so it becomes a dot of the stroke's width: width 6
    // gives radius 3.
    window.paint_path(circle(at, points[0], points[1], std::max(width / 2, 0.5)), c);
    return;
  }
  // A long stroke is traced only where this frame repaints: most frames repaint around its newest points.
  const double half = std::max(width * at.zoom, 1.0) / 2;
  // `half` uses the same one-pixel minimum as `stroke`, and the 2 extra pixels leave room for soft
  // edges. A width of 4 at zoom 2 reaches 4 + 2 = 6 pixels. Too small a reach would let the caps
  // of a cut run show inside the repainted area.
  const QPainterPath near = polyline_near(at, points, window.visible_area(), half + 2);
  if (!near.isEmpty()) stroke(window, near, width * at.zoom, c);
}

void paint_selection_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                             Color color) {
  if (const auto* r = annotation.as<Annotation::Rectangle>()) {
    // For a stroke of 4 the quad lies 5 units outside the rectangle's edge, 3 beyond the stroke's
    // outer edge, which is the ring's own width.
    const double m = r->stroke_width / 2 + 3;
    const QRectF n = normalized(at, r->x, r->y, r->width, r->height);
    window.paint_quad(n.adjusted(-m * at.zoom, -m * at.zoom, m * at.zoom, m * at.zoom), kTransparent,
                      3 * at.zoom, color, (m + 1) * at.zoom);
  } else if (const auto* c = annotation.as<Annotation::Circle>()) {
    // The stroke is centred on its path, hence the 1.5: with radius 20 and stroke 4 the path runs
    // at 23.5 and the ring covers 22 to 25, starting where the mark's stroke ends.
    stroke(window, circle(at, c->x, c->y, c->radius + c->stroke_width / 2 + 1.5), 3 * at.zoom, color);
  } else {
    paint_annotation_outline(window, at, annotation, color);
  }
}

void paint_annotation_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                              Color color) {
  const double z = at.zoom;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>) {
          auto outline = render::outline_to_path(render::pen_outline(k.points, k.stroke_width));
          if (!outline) return;
          // Qt applies the last added step first, so a point is scaled and then shifted by the
          // origin: x = 10 at zoom 2 with origin 5 lands at 25. The path is mapped before
          // stroking, so the width is given in screen pixels.
          QTransform to_screen;
          to_screen.translate(at.origin_x, at.origin_y);
          to_screen.scale(z, z);
          stroke(window, to_screen.map(*outline), 2 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Highlight>) {
          if (k.points.size() < 4) return;
          QPainterPath path(at.map(k.points[0], k.points[1]));
          for (std::size_t i = 2; i + 1 < k.points.size(); i += 2)
            path.lineTo(at.map(k.points[i], k.points[i + 1]));
          stroke(window, path, 3 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Rectangle> ||
                             std::is_same_v<K, Annotation::Redact>) {
          QPainterPath path;
          path.addRect(normalized(at, k.x, k.y, k.width, k.height));
          // The band is centred on the edge and shows 3 units on either side of the mark's stroke:
          // a stroke of 4 gives 10, reaching 5 out where the mark reaches 2.
          double width = 6;
          if constexpr (std::is_same_v<K, Annotation::Rectangle>) width += k.stroke_width;
          stroke(window, path, width * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Circle>) {
          stroke(window, circle(at, k.x, k.y, k.radius), (k.stroke_width + 6) * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Line>) {
          stroke(window, segment(at, k.points[0], k.points[1], k.points[2], k.points[3]),
                 (k.stroke_width + 6) * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Arrow>) {
          Shaft shaft = arrow_shaft(at, k);
          stroke(window, shaft.path, (k.stroke_width + 6) * z, color);
          // Stroked apart from the shaft because the heads get a narrower band, 2 units past the
          // stroke instead of 3.
          QPainterPath heads;
          const double length = arrow_head_length(k.stroke_width);
          add_head(heads, at, {k.points[2], k.points[3]}, shaft.from_end, length);
          if (k.arrow_style && arrow_has_two_heads(*k.arrow_style))
            add_head(heads, at, {k.points[0], k.points[1]}, shaft.from_start, length);
          stroke(window, heads, (k.stroke_width + 4) * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          auto box = annotation.text_box();
          if (!box) return;
          QPainterPath path;
          // Built around the origin, with 2 units of margin, so that the rotation below turns the
          // box about its own centre.
          path.addRect(QRectF(-box->width / 2 - 2, -box->height / 2 - 2, box->width + 4, box->height + 4));
          QTransform to_screen;
          to_screen.translate(at.origin_x, at.origin_y);
          to_screen.scale(z, z);
          // Added after the scale, so the centre is in image units. A point is rotated first, then
          // moved to the centre, scaled and shifted to the screen.
          to_screen.translate(box->center_x, box->center_y);
          to_screen.rotate(box->rotation);
          stroke(window, to_screen.map(path), 4 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          // A path 3 units outside the badge with a stroke of 6 covers the ring from the badge's
          // edge to 6 units beyond it.
          stroke(window, circle(at, k.x, k.y, badge_radius(k.size) + 3), 6 * z, color);
        }
      },
      annotation.value);
}

}  // namespace kestrova
