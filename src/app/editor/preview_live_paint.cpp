/*
 * Draws marks and selection outlines as vector paths on a PreviewPainter, for the cases where a
 * mark changes too often to be worth a cached raster. Geometry arrives in image units and is
 * mapped to the screen before a path is built, so stroke widths have to be multiplied by the zoom
 * separately. Lines are turned into outlines and filled, which leaves the painter with two
 * operations, filling a path and painting a quad. The stroke being drawn keeps its outline between
 * frames in a thread-local object; the other functions hold no state.
 */
#include "app/editor/preview_live_paint.h"

#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <vector>

#include "app/render/arrow_geometry.h"
#include "app/render/color_text.h"
#include "app/render/freehand.h"

namespace kestrova {
namespace {

using render::Color;

constexpr Color kTransparent{0, 0, 0, 0};
constexpr double kLiveHeadAngle = 0.5;  // radians either side of the shaft

// Text that does not parse as a colour gives opaque black.
Color color_of(std::string_view text) {
  return parse_color_or(text, Color{0, 0, 0, 1});
}

// Widths below one screen pixel are raised to one, so thin marks stay visible when zoomed far out.
QPainterPath stroke_outline(const QPainterPath& path, double width) {
  QPainterPathStroker stroker;
  stroker.setWidth(std::max(width, 1.0));
  stroker.setCapStyle(Qt::RoundCap);
  stroker.setJoinStyle(Qt::RoundJoin);
  stroker.setMiterLimit(4);
  return stroker.createStroke(path);
}

void stroke(PreviewPainter& window, const QPainterPath& path, double width, Color color) {
  window.paint_path(stroke_outline(path, width), color);
}

// The outline of the stroke being drawn. It grows by a few points a frame and never changes behind its
// newest point (Shift rewrites it whole), so its outline is kept in settled pieces of `kSettledSegments`
// segments and only the tail after them is traced again. Round caps where pieces meet cover what the round
// join covered, and the outlines wind alike, so the union fills as the whole polyline's outline does.
class LiveStrokeOutline {
 public:
  // Needs at least one point, since n - 1 would wrap round at zero. With 70 points there are 69
  // segments: pieces 0 to 32 and 32 to 64 are settled, and points 64 to 69 form the tail. 65
  // points are then remembered, so the next call resumes at point 64.
  QPainterPath outline(const ScreenMap& at, std::span<const double> points, double width) {
    const std::size_t n = points.size() / 2;
    if (!fits(at, points, width)) {
      at_ = at, width_ = width;
      settled_points_.clear();
      settled_ = QPainterPath();
      settled_.setFillRule(Qt::WindingFill);  // overlapping pieces add up, as in one outline
    }
    // The settled pieces end on a point shared with what follows.
    std::size_t end = settled_points_.empty() ? 0 : settled_points_.size() / 2 - 1;
    while (n - 1 - end >= kSettledSegments) {
      settled_.addPath(stroke_outline(polyline(at, points, end, end + kSettledSegments), width * at.zoom));
      end += kSettledSegments;
    }
    settled_points_.assign(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(2 * end + 2));
    // Happens when the segment count is a multiple of 32, as with 65 points; there is no tail to
    // trace.
    if (end == n - 1) return settled_;
    // The tail goes onto a copy, because its last point is followed by others in the next frame
    // and it must not become part of the settled pieces.
    QPainterPath whole = settled_;
    whole.addPath(stroke_outline(polyline(at, points, end, n - 1), width * at.zoom));
    return whole;
  }

 private:
  static constexpr std::size_t kSettledSegments = 32;

  static QPainterPath polyline(const ScreenMap& at, std::span<const double> points, std::size_t first,
                               std::size_t last) {
    QPainterPath path(at.map(points[2 * first], points[2 * first + 1]));
    for (std::size_t i = first + 1; i <= last; ++i) path.lineTo(at.map(points[2 * i], points[2 * i + 1]));
    return path;
  }

  // Whether the kept pieces belong to this stroke: same mapping and width, and the points they were traced
  // from still lead it.
  [[nodiscard]] bool fits(const ScreenMap& at, std::span<const double> points, double width) const {
    // Exact comparison is intended: a pan, a zoom or a rewritten point makes the kept pieces
    // useless. The size test comes before std::equal, which would otherwise read past the end of a
    // shorter stroke.
    return at.origin_x == at_.origin_x && at.origin_y == at_.origin_y && at.zoom == at_.zoom &&
           width == width_ && points.size() >= settled_points_.size() &&
           std::equal(settled_points_.begin(), settled_points_.end(), points.begin());
  }

  ScreenMap at_;
  double width_ = 0;
  std::vector<double> settled_points_;  // the points up to the last settled one
  QPainterPath settled_;
};

// Width and height may be negative while a mark is dragged leftwards or upwards: x 50 with width
// -20 covers 30 to 50.
QRectF normalized(const ScreenMap& at, double x, double y, double w, double h) {
  return at.map(std::min(x, x + w), std::min(y, y + h), std::max(x, x + w), std::max(y, y + h));
}

// A radius that is zero, negative or not a number gives an empty path.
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
  Point from_end, from_start;
};

Shaft arrow_shaft(const ScreenMap& at, const Annotation::Arrow& a) {
  const auto& p = a.points;
  Shaft s{segment(at, p[0], p[1], p[2], p[3]), {p[0], p[1]}, {p[2], p[3]}};
  // A quadratic curve leaves and reaches its ends in the direction of its control point, so both
  // heads of a bent arrow take their direction from there instead of from the opposite end.
  if (auto c = arrow_control_point(p[0], p[1], p[2], p[3], a.arrow_style, a.bend_offset)) {
    s.path = QPainterPath(at.map(p[0], p[1]));
    s.path.quadTo(at.map(c->x, c->y), at.map(p[2], p[3]));
    s.from_end = s.from_start = *c;
  }
  return s;
}

// Adds two barbs, each as a subpath starting at the tip. For a tip at (0, 0), a shaft coming from
// (-10, 0) and length 10, `back` is pi and the barbs end near (-8.8, 4.8) and (-8.8, -4.8).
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
  if (r.fill && r.width != 0 && r.height != 0)
    window.paint_quad(normalized(at, r.x, r.y, r.width, r.height), color_of(*r.fill), 0, kTransparent,
                      at.zoom);
  const double w = r.stroke_width;
  // Written as a negation so that a width that is not a number also ends here.
  if (!(w > 0)) return;
  const QRectF n = normalized(at, r.x, r.y, r.width, r.height);
  const double grow = w / 2 * at.zoom;
  window.paint_quad(n.adjusted(-grow, -grow, grow, grow), kTransparent, std::max(w * at.zoom, 1.0),
                    color_of(r.stroke), (w / 2 + 1) * at.zoom);
}

// Handles shapes and redactions; for pen, highlight, text and number marks no branch applies and
// nothing is painted.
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
          // The heads join the shaft's path so that the arrow is filled once; separate fills would
          // darken a translucent colour where they overlap.
          add_head(shaft.path, at, {k.points[2], k.points[3]}, shaft.from_end, length);
          if (k.arrow_style && arrow_has_two_heads(*k.arrow_style))
            add_head(shaft.path, at, {k.points[0], k.points[1]}, shaft.from_start, length);
          stroke(window, shaft.path, k.stroke_width * at.zoom, color_of(k.stroke));
        } else if constexpr (std::is_same_v<K, Annotation::Redact>) {
          QPainterPath path;
          path.addRect(normalized(at, k.x, k.y, k.width, k.height));
          window.paint_path(path, Color{0, 0, 0, k.style == "blackout" ? 1.0f : 0.85f});
        }
      },
      annotation.value);
}

void paint_stroke_live(PreviewPainter& window, const ScreenMap& at, std::span<const double> points,
                       std::string_view color, double width, double opacity) {
  const std::size_t n = points.size() / 2;
  if (n < 1 || points.size() < 2) return;
  const Color c = scale_color_alpha(color_of(color), static_cast<float>(std::clamp(opacity, 0.0, 1.0)));
  // A single point has no segment to trace, so it becomes a dot of half the stroke's width in
  // radius, at least 0.5: width 6 gives radius 3.
  if (n == 1) {
    window.paint_path(circle(at, points[0], points[1], std::max(width / 2, 0.5)), c);
    return;
  }
  // Painted on the thread that paints the window (see the header): one stroke is drawn at a time there.
  thread_local LiveStrokeOutline live;
  window.paint_path(live.outline(at, points, width), c);
}

// Rectangles and circles get a ring outside their stroke; other kinds fall through to the plain
// outline.
void paint_selection_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                             Color color) {
  if (const auto* r = annotation.as<Annotation::Rectangle>()) {
    const double m = r->stroke_width / 2 + 3;
    const QRectF n = normalized(at, r->x, r->y, r->width, r->height);
    window.paint_quad(n.adjusted(-m * at.zoom, -m * at.zoom, m * at.zoom, m * at.zoom), kTransparent,
                      3 * at.zoom, color, (m + 1) * at.zoom);
  } else if (const auto* c = annotation.as<Annotation::Circle>()) {
    // The ring is 3 wide and centred 1.5 beyond the mark's stroke, so it touches the stroke
    // without covering it: radius 20 and stroke 4 put it from 22 to 25.
    stroke(window, circle(at, c->x, c->y, c->radius + c->stroke_width / 2 + 1.5), 3 * at.zoom, color);
  } else {
    paint_annotation_outline(window, at, annotation, color);
  }
}

// Traces the mark with a wider stroke. Adding 6 to the mark's own width makes the outline reach 3
// image units past it on either side.
void paint_annotation_outline(PreviewPainter& window, const ScreenMap& at, const Annotation& annotation,
                              Color color) {
  const double z = at.zoom;
  std::visit(
      [&](const auto& k) {
        using K = std::decay_t<decltype(k)>;
        if constexpr (std::is_same_v<K, Annotation::Pen>) {
          auto outline = render::outline_to_path(render::pen_outline(k.points, k.stroke_width));
          if (!outline) return;
          QTransform to_screen;
          // Qt applies the later call to a point first: the outline is scaled by the zoom and then
          // moved to the screen origin. Swapping the calls would scale the origin too.
          to_screen.translate(at.origin_x, at.origin_y);
          to_screen.scale(z, z);
          stroke(window, to_screen.map(*outline), 2 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Highlight>) {
          // Fewer than four numbers are fewer than two points, which make no line.
          if (k.points.size() < 4) return;
          QPainterPath path(at.map(k.points[0], k.points[1]));
          for (std::size_t i = 2; i + 1 < k.points.size(); i += 2)
            path.lineTo(at.map(k.points[i], k.points[i + 1]));
          stroke(window, path, 3 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Rectangle> ||
                             std::is_same_v<K, Annotation::Redact>) {
          QPainterPath path;
          path.addRect(normalized(at, k.x, k.y, k.width, k.height));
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
          QPainterPath heads;
          const double length = arrow_head_length(k.stroke_width);
          add_head(heads, at, {k.points[2], k.points[3]}, shaft.from_end, length);
          if (k.arrow_style && arrow_has_two_heads(*k.arrow_style))
            add_head(heads, at, {k.points[0], k.points[1]}, shaft.from_start, length);
          stroke(window, heads, (k.stroke_width + 4) * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Text>) {
          // The box is built around (0, 0) so that the rotation turns it about its own centre.
          // Points are rotated, moved to the centre, scaled and moved to the origin, the reverse
          // of the order in which the calls stand.
          auto box = annotation.text_box();
          if (!box) return;
          QPainterPath path;
          path.addRect(QRectF(-box->width / 2 - 2, -box->height / 2 - 2, box->width + 4, box->height + 4));
          QTransform to_screen;
          to_screen.translate(at.origin_x, at.origin_y);
          to_screen.scale(z, z);
          to_screen.translate(box->center_x, box->center_y);
          to_screen.rotate(box->rotation);
          stroke(window, to_screen.map(path), 4 * z, color);
        } else if constexpr (std::is_same_v<K, Annotation::Number>) {
          // A stroke 6 wide centred 3 beyond the badge starts at the badge's edge: radius 12 gives
          // a ring from 12 to 18.
          stroke(window, circle(at, k.x, k.y, badge_radius(k.size) + 3), 6 * z, color);
        }
      },
      annotation.value);
}

}  // namespace kestrova
