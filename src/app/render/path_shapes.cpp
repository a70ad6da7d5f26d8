/*
 * Builds outlines for rounded boxes and circles as painter paths, rejecting unusable sizes and
 * positions before any geometry is added.
 */
#include "app/render/path_shapes.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::optional<QPainterPath> build_rounded_rect_path(float x, float y, float w, float h, float radius) {
  // Written as !(w > 0) so that a NaN side is rejected too.
  if (!(w > 0) || !(h > 0) || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(w) ||
      !std::isfinite(h)) {
    return std::nullopt;
  }
  // fmin ignores a NaN operand, and max turns a negative radius into 0, the plain rectangle. A 40
  // × 10 box with radius 8 gets g = 5.
  float g = std::max(0.0f, std::fmin(std::fmin(radius, w / 2), h / 2));
  QPainterPath path;
  if (g == 0) {
    path.addRect(QRectF(x, y, w, h));
    return path;
  }
  // The control points sit 0.5522848 g from the arc ends.
  const float k = 0.44771522f * g;
  // Clockwise on screen from the top edge, each line ending where the next corner begins.
  path.moveTo(x + g, y);
  path.lineTo(x + w - g, y);
  path.cubicTo(x + w - k, y, x + w, y + k, x + w, y + g);
  path.lineTo(x + w, y + h - g);
  path.cubicTo(x + w, y + h - k, x + w - k, y + h, x + w - g, y + h);
  path.lineTo(x + g, y + h);
  path.cubicTo(x + k, y + h, x, y + h - k, x, y + h - g);
  path.lineTo(x, y + g);
  path.cubicTo(x, y + k, x + k, y, x + g, y);
  path.closeSubpath();
  return path;
}

std::optional<QPainterPath> circle_path(float cx, float cy, float r) {
  if (!(r > 0) || !std::isfinite(r) || !std::isfinite(cx) || !std::isfinite(cy)) return std::nullopt;
  QPainterPath path;
  path.addEllipse(QPointF(cx, cy), r, r);
  return path;
}

}  // namespace kestrova
