/*
 * Turns pointer positions, drag records and slide progress into clamped values the editor can use
 * as they are, and draws the export ring from arc points worked out here. No function keeps state
 * between calls: the start of a drag lives in the record the caller holds, and each move is
 * measured from that start, so rounding does not add up over a long drag.
 */
#include "app/windows/video_editor/video_editor_view_pieces.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>

#include <QPainter>
#include <QPainterPath>

#include "app/theme/color.h"
#include "app/theme/theme_kit.h"
#include "app/windows/video_editor/video_editor_model.h"

namespace kestrova {

std::optional<FocusPoint> zoom_focus_at(const QRectF& picker, QPointF pointer) {
  // The negated comparison also refuses a NaN size, not just zero and negative ones, before
  // anything is divided by it.
  if (!(picker.width() > 0) || !(picker.height() > 0)) return std::nullopt;
  return FocusPoint{std::clamp((pointer.x() - picker.left()) / picker.width(), 0.0, 1.0),
                    std::clamp((pointer.y() - picker.top()) / picker.height(), 0.0, 1.0)};
}

double stepped_clip_speed(double speed, int steps) {
  const std::span<const double> table(kClipSpeeds);
  std::size_t nearest = 0;
  for (std::size_t i = 1; i < table.size(); ++i) {
    // Strictly less, so the slower speed wins a tie: 1.75 is 0.25 away from both 1.5 and 2.0 and
    // counts as 1.5, and one step up then gives 2.0.
    if (std::abs(table[i] - speed) < std::abs(table[nearest] - speed)) nearest = i;
  }
  // Signed, because nearest + steps may fall below 0 before the clamp: one step down from index 0
  // stays at 0.5.
  const auto last = static_cast<std::ptrdiff_t>(table.size()) - 1;
  return table[static_cast<std::size_t>(
      std::clamp<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(nearest) + steps, 0, last))];
}

std::vector<QPointF> progress_ring_arc(QPointF centre, float fraction) {
  const double f = std::clamp(static_cast<double>(fraction), 0.0, 1.0);
  // Half a ring takes 24 segments. The minimum of 1 keeps the division by `segments` valid at
  // fraction 0.
  const int segments = std::max(static_cast<int>(std::ceil(48 * f)), 1);
  std::vector<QPointF> points;
  points.reserve(static_cast<std::size_t>(segments) + 1);
  for (int i = 0; i <= segments; ++i) {
    // The quarter turn taken off puts the first point at the top, and as y grows downwards a
    // rising angle runs clockwise.
    const double angle =
        (static_cast<double>(i) / segments * f) * 2 * std::numbers::pi - std::numbers::pi / 2;
    points.emplace_back(centre.x() + 7 * std::cos(angle), centre.y() + 7 * std::sin(angle));
  }
  return points;
}

void paint_progress_ring(QPainter& painter, QPointF origin, const QColor& track, const QColor& progress,
                         float fraction) {
  const QPointF centre = origin + QPointF(8, 8);
  auto stroke = [&](float f, const QColor& color) {
    const std::vector<QPointF> points = progress_ring_arc(centre, f);
    QPainterPath path(points.front());
    for (std::size_t i = 1; i < points.size(); ++i) path.lineTo(points[i]);
    painter.setPen(QPen(color, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
  };
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  stroke(1, track);
  if (fraction > 0) stroke(fraction, progress);
  painter.restore();
}

TimelineResize start_timeline_resize(float pointer_y, std::optional<float> laid_out_height,
                                     float stored_height) {
  const float start = laid_out_height && *laid_out_height > 0 ? *laid_out_height : stored_height;
  return {.resizing = true, .start_y = pointer_y, .start_height = start};
}

float timeline_resize_height(const TimelineResize& resize, float pointer_y) {
  // Upward movement lowers y: from height 200 grabbed at y 500, a pointer at 450 gives 250.
  return std::clamp(resize.start_height + (resize.start_y - pointer_y), kTimelineHeightMin,
                    kTimelineHeightMax);
}

float sidebar_resize_width(const SidebarResize& resize, float pointer_x) {
  return std::clamp(resize.start_width + (resize.start_x - pointer_x), kSidebarWidthMin, kSidebarWidthMax);
}

float sidebar_slide_width(float width, bool open, std::uint64_t slides, float progress) {
  if (slides == 0) return open ? width : 0;
  const float p = std::clamp(progress, 0.0f, 1.0f);
  // While closing, a width of 320 at progress 0.25 still shows 240.
  return width * (open ? p : 1 - p);
}

QColor cursor_color_swatch(std::string_view value) {
  return quantize_color_to_hsla(parse_color(value));
}

}  // namespace kestrova
