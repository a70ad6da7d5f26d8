#pragma once
// Outlines of freehand marks: a pen stroke becomes a closed polygon whose width swells and thins with
// simulated pressure and ends in round caps; a highlighter stroke is a band of constant width. Pure
// functions, any thread. Points are (x, y) in 64-bit floats; an empty outline means nothing to draw.

#include <QPainterPath>
#include <QPointF>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace kestrova::render {

struct StrokePoint {
  double x = 0, y = 0;
  double vector_x = 0, vector_y = 0;  // unit vector back to the previous point
  double pressure = 0;
  double distance = 0;        // from the previous stroke point
  double running_length = 0;  // sum of distances up to here
};

struct StrokeOptions {
  double size = 0;  // nominal diameter
  double thinning = 0;
  double smoothing = 0;
  double streamline = 0;  // not read: the smoothing factor is fixed
  bool simulate_pressure = false;
};

using Outline = std::vector<QPointF>;

[[nodiscard]] std::vector<StrokePoint> stroke_points(std::span<const QPointF> points, double min_length);
// None when `budget` is given and the outline would have more points.
[[nodiscard]] std::optional<Outline> stroke_outline(std::span<const StrokePoint> points,
                                                    const StrokeOptions& options,
                                                    std::optional<std::size_t> budget = std::nullopt);
// `flat` is read in pairs (x0, y0, x1, y1, ...); an odd last number is ignored.
[[nodiscard]] Outline pen_outline(std::span<const double> flat, double stroke_width);
[[nodiscard]] Outline highlight_outline(std::span<const double> flat, double width);
// The closed smooth path through the outline (quadratic curves through the midpoints), in single
// precision; none for an empty outline or one with a non-finite coordinate.
[[nodiscard]] std::optional<QPainterPath> outline_to_path(const Outline& outline);

}  // namespace kestrova::render
