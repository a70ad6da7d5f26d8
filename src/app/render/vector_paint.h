#pragma once
// Small vector painters for marks drawn straight into a window (the video editor's drawing overlay, the
// editor's selection handles): points in frame or image pixels map to (x × scale + origin).
//
// UI thread only: they paint through the caller's `QPainter`, in the widget's coordinates.

#include <optional>
#include <string_view>
#include <vector>

#include <QPainter>
#include <QPainterPath>
#include <QPointF>

namespace kestrova {

struct StrokeStyle {
  float width = 1;  // window pixels
};

// Stroke settings of at least 1 px.
[[nodiscard]] StrokeStyle stroke_style(float width);

// A polyline through the complete pairs of `points`, stroked `width` × scale wide (at least 1 px) with
// round caps and joins; fewer than two points paint nothing.
void paint_freehand_path(QPainter& painter, const std::vector<double>& points, std::string_view color,
                         double width, double opacity, QPointF origin, double scale);

// Fills `path`, or strokes it when `stroke` is given, with the colour text (opaque black when it does not
// parse) at `opacity`.
void paint_vector_path(QPainter& painter, const QPainterPath& path, std::optional<StrokeStyle> stroke,
                       std::string_view color, double opacity);

// The two wings of an arrow head at `tip` (frame pixels) as two segments from the tip.
void add_arrow_head(QPainterPath& path, double tip_x, double tip_y, double angle, double length,
                    QPointF origin, double scale);
// The mapped circle; false, adding nothing, when the radius is not positive.
bool add_circle_path(QPainterPath& path, double cx, double cy, double radius, QPointF origin, double scale);
// The closed outline of the mapped rectangle.
void add_rect_path(QPainterPath& path, double x, double y, double width, double height, QPointF origin,
                   double scale);

}  // namespace kestrova
