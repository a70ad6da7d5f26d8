#pragma once
// Small pieces of the video editor's views: the export progress ring, the start and the move of a
// timeline-height drag, and the swatch colour of a cursor colour option.
//
// `paint_progress_ring`: main thread (it paints). The rest are pure.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <QColor>
#include <QPointF>
#include <QRectF>

#include "app/video/project/editor_state.h"

class QPainter;

namespace kestrova {

// The polyline of an arc of `fraction` (0..1) of the ring about `centre`, radius 7, from the top clockwise:
// max(ceil(48 × fraction), 1) segments.
[[nodiscard]] std::vector<QPointF> progress_ring_arc(QPointF centre, float fraction);

// The ring in a 16 × 16 box at `origin`: the whole track, then the progress over it when above 0. 2 px
// strokes, round caps and joins.
void paint_progress_ring(QPainter& painter, QPointF origin, const QColor& track, const QColor& progress,
                         float fraction);

struct TimelineResize {
  bool resizing = false;
  float start_y = 0;
  float start_height = 0;
};

// The drag starts from the timeline's laid-out height when it has one above 0, else the stored height.
[[nodiscard]] TimelineResize start_timeline_resize(float pointer_y, std::optional<float> laid_out_height,
                                                   float stored_height);
// The height while the pointer is at `pointer_y`: dragging up makes it taller, within 84..300.
[[nodiscard]] float timeline_resize_height(const TimelineResize& resize, float pointer_y);

struct SidebarResize {
  bool resizing = false;
  float start_x = 0;
  float start_width = 0;
};
// The side panel's width while the pointer is at `pointer_x`: dragging left makes it wider, within
// 240..560.
[[nodiscard]] float sidebar_resize_width(const SidebarResize& resize, float pointer_x);
// The side panel's shown width at `progress` (0..1) of its slide: growing while it opens, shrinking while
// it closes; the full width or none when no slide has run (`slides` 0).
[[nodiscard]] float sidebar_slide_width(float width, bool open, std::uint64_t slides, float progress);

// The swatch colour of a colour option's value text; a text that is no colour reads as black.
[[nodiscard]] QColor cursor_color_swatch(std::string_view value);

// The zoom focus under `pointer` in the focus picker laid out at `picker`: fractions of its width and
// height within 0..1. None while the picker has no size.
[[nodiscard]] std::optional<FocusPoint> zoom_focus_at(const QRectF& picker, QPointF pointer);

// The speeds a clip steps through, slowest first.
inline constexpr double kClipSpeeds[] = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};
// The speed `steps` places from `speed` (from its nearest step when it is none of them), within the table.
[[nodiscard]] double stepped_clip_speed(double speed, int steps);

}  // namespace kestrova
