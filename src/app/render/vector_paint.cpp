/*
 * Shapes are mapped into window coordinates first and painted afterwards. The add functions only
 * append to the caller's path, so several shapes can be gathered and then drawn by one
 * `paint_vector_path` call, while a freehand line builds and draws its own path. Pieces of one
 * mark line up only if they are given the same origin and scale.
 */
#include "app/render/vector_paint.h"

#include <algorithm>
#include <cmath>

#include <QColor>
#include <QPen>

#include "app/render/arrow_geometry.h"
#include "app/render/color_text.h"
#include "common/sync/thread_check.h"

namespace kestrova {

namespace {

QPointF map(double x, double y, QPointF origin, double scale) {
  return {static_cast<float>(x) * static_cast<float>(scale) + origin.x(),
          static_cast<float>(y) * static_cast<float>(scale) + origin.y()};
}

QColor to_qcolor(std::string_view text, double opacity) {
  Rgba c = scale_color_alpha(parse_color_or(text, Rgba{0, 0, 0, 1}), static_cast<float>(opacity));
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

}  // namespace

StrokeStyle stroke_style(float width) {
  return {std::max(width, 1.0f)};
}

void paint_freehand_path(QPainter& painter, const std::vector<double>& points, std::string_view color,
                         double width, double opacity, QPointF origin, double scale) {
  KESTROVA_CHECK_UI_THREAD();
  if (points.size() < 4) return;
  QPainterPath path;
  path.moveTo(map(points[0], points[1], origin, scale));
  // Stepping by pairs drops an odd last number: of 5 values, i = 2 is drawn and i = 4 fails 5 < 5.
  for (std::size_t i = 2; i + 1 < points.size(); i += 2)
    path.lineTo(map(points[i], points[i + 1], origin, scale));
  painter.save();
  // Width 3 at scale 0.25 would be 0.75, so it is raised to 1.
  QPen pen(to_qcolor(color, opacity), std::max(width * scale, 1.0), Qt::SolidLine, Qt::RoundCap,
           Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
  painter.restore();
}

void paint_vector_path(QPainter& painter, const QPainterPath& path, std::optional<StrokeStyle> stroke,
                       std::string_view color, double opacity) {
  KESTROVA_CHECK_UI_THREAD();
  QColor c = to_qcolor(color, opacity);
  painter.save();
  if (stroke) {
    // The width is used as given, with no scale or minimum applied here.
    painter.setPen(QPen(c, stroke->width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
  } else {
    painter.setPen(Qt::NoPen);
    painter.setBrush(c);
  }
  painter.drawPath(path);
  painter.restore();
}

void add_arrow_head(QPainterPath& path, double tip_x, double tip_y, double angle, double length,
                    QPointF origin, double scale) {
  auto [w1, w2] = arrow_head_points(tip_x, tip_y, angle, length);
  QPointF tip = map(tip_x, tip_y, origin, scale);
  path.moveTo(tip);
  path.lineTo(map(w1.x, w1.y, origin, scale));
  // Back to the tip, or the second line would join the two wings.
  path.moveTo(tip);
  path.lineTo(map(w2.x, w2.y, origin, scale));
}

bool add_circle_path(QPainterPath& path, double cx, double cy, double radius, QPointF origin, double scale) {
  // Written as a negation so that NaN is refused too.
  if (!(radius > 0)) return false;
  double r = static_cast<float>(radius) * static_cast<float>(scale);
  path.addEllipse(map(cx, cy, origin, scale), r, r);
  return true;
}

void add_rect_path(QPainterPath& path, double x, double y, double width, double height, QPointF origin,
                   double scale) {
  path.addRect(QRectF(map(x, y, origin, scale), map(x + width, y + height, origin, scale)));
}

}  // namespace kestrova
