#pragma once
// What canvas.cpp and canvas_shadow.cpp share: the shape a shadow is cast from and the mapping of bounds
// to device pixels. Inline, as both sit on every draw.

#include <cmath>
#include <memory>
#include <optional>
#include <variant>

#include <QPainterPath>
#include <QRectF>
#include <QTransform>

#include "app/render/canvas.h"

namespace kestrova::render {

struct Canvas::ShadowShape {
  struct Fill {
    const QPainterPath* path;
  };
  struct Line {
    const QPainterPath* path;
    const Stroke* stroke;
  };
  struct Image {
    PixmapView image;
    Transform image_transform;
    FilterQuality quality;
    const std::shared_ptr<const Pixmap>* shared = nullptr;  // the image, when its shadow may be cached
  };
  std::variant<Fill, Line, Image> kind;
};

namespace canvas_detail {

inline QTransform to_qt(const Transform& t) {
  return QTransform(t.sx, t.ky, t.kx, t.sy, t.tx, t.ty);
}

// Device bounds of a rectangle under a transform: the four mapped corners, non-numbers ignored.
inline std::optional<QRectF> map_bounds(const QRectF& rect, const Transform& t) {
  QTransform q = to_qt(t);
  double left = INFINITY, top = INFINITY, right = -INFINITY, bottom = -INFINITY;
  for (QPointF corner : {rect.topLeft(), rect.topRight(), rect.bottomLeft(), rect.bottomRight()}) {
    QPointF p = q.map(corner);
    if (std::isfinite(p.x())) left = std::min(left, p.x()), right = std::max(right, p.x());
    if (std::isfinite(p.y())) top = std::min(top, p.y()), bottom = std::max(bottom, p.y());
  }
  if (!(left <= right) || !(top <= bottom)) return std::nullopt;
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

}  // namespace canvas_detail
}  // namespace kestrova::render
