/*
 * Scales one mark from frame pixels to window coordinates and strokes or fills it with a QPainter.
 * paint_annotation_vector first asks fit_frame for the scale and origin of the letterboxed frame,
 * then visits the mark's type, and the branches apply that pair to the mark's points and stroke
 * widths. Rectangles and circles share paint_shape; redactions go through paint_redaction, which
 * also needs the frame size for clipping. Nothing is kept between calls.
 */
#include "app/render/annotation_vector.h"

#include <algorithm>
#include <cmath>

#include <QPainterPath>
#include <QPen>

#include "app/render/arrow_geometry.h"
#include "app/render/vector_paint.h"
#include "common/overloaded.h"
#include "common/sync/thread_check.h"

namespace kestrova {

namespace {

// A negative size means the mark extends left or up from its start: x 100 with width -30 becomes x
// 70 with width 30.
QRectF normalized(double x, double y, double width, double height) {
  return {width < 0 ? x + width : x, height < 0 ? y + height : y, std::fabs(width), std::fabs(height)};
}

void paint_shape(QPainter& painter, const QPainterPath& path, const std::optional<std::string>& fill,
                 const std::string& stroke, double stroke_width, double scale) {
  if (fill) paint_vector_path(painter, path, std::nullopt, *fill, 1);
  paint_vector_path(painter, path, stroke_style(static_cast<float>(stroke_width * scale)), stroke, 1);
}

void paint_redaction(QPainter& painter, const Annotation::Redact& r, double frame_width, double frame_height,
                     const FrameFit& fit, const RedactionPreview* preview, QColor outline_color) {
  QRectF rect = normalized(r.x, r.y, r.width, r.height);
  // Cut to the frame so that a blackout does not spill over the letterbox bars: x -20 with width
  // 50 leaves 0 to 30. std::clamp needs a frame size that is not negative, which holds because
  // fit_frame has accepted it before this is called.
  double left = std::clamp(rect.left(), 0.0, frame_width), right = std::clamp(rect.right(), 0.0, frame_width);
  double top = std::clamp(rect.top(), 0.0, frame_height),
         bottom = std::clamp(rect.bottom(), 0.0, frame_height);
  // Written as negated tests so that NaN is refused along with an empty rectangle, such as a mark
  // lying wholly outside the frame.
  if (!(right - left > 0) || !(bottom - top > 0)) return;
  double s = fit.scale;
  auto map = [&](double x, double y) { return QPointF(x * s + fit.origin.x(), y * s + fit.origin.y()); };
  QRectF window_rect(map(left, top), map(right, bottom));
  if (r.style == "blackout") {
    QPainterPath path;
    add_rect_path(path, left, top, right - left, bottom - top, fit.origin, s);
    paint_vector_path(painter, path, std::nullopt, "#000000", 1);
  } else if (preview && !preview->image.isNull()) {
    // The picture goes where its own rectangle says, which need not match the mark's. Without a
    // preview only the outline is drawn.
    const QRectF& f = preview->frame_rect;
    painter.drawImage(QRectF(map(f.left(), f.top()), map(f.right(), f.bottom())), preview->image);
  }
  // A 1 px border inside the rectangle grown by 1 px on every side.
  QRectF outline = window_rect.adjusted(-1, -1, 1, 1).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.save();
  painter.setPen(QPen(outline_color, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(outline, 2 * s, 2 * s);
  painter.restore();
}

}  // namespace

std::optional<FrameFit> fit_frame(QRectF bounds, double frame_width, double frame_height) {
  if (!(bounds.width() > 0) || !(bounds.height() > 0) || !(frame_width > 0) || !(frame_height > 0)) {
    return std::nullopt;
  }
  auto aspect = static_cast<float>(frame_width / frame_height);
  auto bw = static_cast<float>(bounds.width()), bh = static_cast<float>(bounds.height());
  float drawn_width = bw, drawn_height = bw / aspect;
  // Starts from full width and switches to full height when the box is wider in shape than the
  // frame. A 1920 x 1080 frame in an 800 x 600 box: 1.33 is not above 1.78, so it is drawn 800 x
  // 450 at scale 0.417, and the origin lies (600 - 450) / 2 = 75 below the top of the box.
  if (bw / bh > aspect) {
    drawn_height = bh;
    drawn_width = bh * aspect;
  }
  auto scale = static_cast<float>(drawn_width / frame_width);
  if (!(scale > 0)) return std::nullopt;
  return FrameFit{scale, QPointF(static_cast<float>(bounds.x()) + (bw - drawn_width) * 0.5f,
                                 static_cast<float>(bounds.y()) + (bh - drawn_height) * 0.5f)};
}

void paint_annotation_vector(QPainter& painter, QRectF bounds, const Annotation* mark, double frame_width,
                             double frame_height, const RedactionPreview* redaction_preview,
                             QColor outline_color) {
  KESTROVA_CHECK_UI_THREAD();
  if (!mark) return;
  auto fit = fit_frame(bounds, frame_width, frame_height);
  if (!fit) return;
  const double s = fit->scale;
  const QPointF o = fit->origin;
  std::visit(Overloaded{
                 [&](const Annotation::Pen& k) {
                   paint_freehand_path(painter, k.points, k.stroke, k.stroke_width, 1, o, s);
                 },
                 [&](const Annotation::Highlight& k) {
                   paint_freehand_path(painter, k.points, k.fill, k.stroke_width, k.opacity, o, s);
                 },
                 [&](const Annotation::Rectangle& k) {
                   QRectF r = normalized(k.x, k.y, k.width, k.height);
                   QPainterPath path;
                   add_rect_path(path, r.x(), r.y(), r.width(), r.height(), o, s);
                   paint_shape(painter, path, k.fill, k.stroke, k.stroke_width, s);
                 },
                 [&](const Annotation::Circle& k) {
                   QPainterPath path;
                   if (!add_circle_path(path, k.x, k.y, k.radius, o, s)) return;
                   paint_shape(painter, path, k.fill, k.stroke, k.stroke_width, s);
                 },
                 [&](const Annotation::Line& k) {
                   QPainterPath path;
                   path.moveTo(k.points[0] * s + o.x(), k.points[1] * s + o.y());
                   path.lineTo(k.points[2] * s + o.x(), k.points[3] * s + o.y());
                   paint_vector_path(painter, path, stroke_style(static_cast<float>(k.stroke_width * s)),
                                     k.stroke, 1);
                 },
                 [&](const Annotation::Arrow& k) {
                   const auto& p = k.points;
                   auto c = arrow_control_point(p[0], p[1], p[2], p[3], k.arrow_style, k.bend_offset);
                   QPainterPath path;
                   path.moveTo(p[0] * s + o.x(), p[1] * s + o.y());
                   if (c) {
                     path.quadTo(c->x * s + o.x(), c->y * s + o.y(), p[2] * s + o.x(), p[3] * s + o.y());
                   } else {
                     path.lineTo(p[2] * s + o.x(), p[3] * s + o.y());
                   }
                   // Measured in frame pixels; add_arrow_head gets the origin and scale and does
                   // the mapping, so scaling the length here would apply the scale twice.
                   double length = arrow_head_length(k.stroke_width);
                   // A quadratic curve ends in the direction from its control point to its end
                   // point, so the head is turned by that line; a straight arrow uses its start.
                   // From (0, 0) to (100, 0) the angle is 0.
                   Point from = c.value_or(Point{p[0], p[1]});
                   add_arrow_head(path, p[2], p[3], std::atan2(p[3] - from.y, p[2] - from.x), length, o, s);
                   if (arrow_has_two_heads(k.arrow_style.value_or(""))) {
                     // The second head looks back from the control point or the far end; for the
                     // same straight arrow its angle is pi.
                     Point to = c.value_or(Point{p[2], p[3]});
                     add_arrow_head(path, p[0], p[1], std::atan2(p[1] - to.y, p[0] - to.x), length, o, s);
                   }
                   paint_vector_path(painter, path, stroke_style(static_cast<float>(k.stroke_width * s)),
                                     k.stroke, 1);
                 },
                 [&](const Annotation::Redact& k) {
                   paint_redaction(painter, k, frame_width, frame_height, *fit, redaction_preview,
                                   outline_color);
                 },
                 [](const auto&) {},
             },
             mark->value);
}

}  // namespace kestrova
