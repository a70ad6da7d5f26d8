#pragma once
// The video editor's number labels and its timeline's pointer arithmetic: zoom-factor texts, the timeline
// position under the pointer, and what a scroll-wheel event does to the timeline (zoom or scroll). Pure
// functions on plain records; the window owns the records and redraws when a call reports a change.
// Any thread; 32-bit floats where the pointer and the layout are measured, 64-bit for positions.

#include <string>

class QWheelEvent;

namespace kestrova {

// "{r}x" with r = the factor rounded to two decimals (halves away from zero), written in its shortest
// form that reads back as r: 1.5 -> "1.5x", 2 -> "2x", 1.005 -> "1x". A factor that is not a finite
// number is no zoom: "1x".
[[nodiscard]] std::string format_zoom_factor(double factor);
// A whole factor as an integer ("3x"; beyond 64 bits it saturates), any other rounded to one decimal
// ("1.3x" for 1.25, "2x" for 1.96). Not finite: "1x".
[[nodiscard]] std::string format_zoom_factor_short(double factor);

// The timeline area as its scroll handle sees it, in window pixels. `offset_x` is zero or negative: minus
// the distance scrolled to the right.
struct TimelineScrollHandle {
  float origin_x = 0;
  float visible_width = 0;
  float offset_x = 0;

  [[nodiscard]] float scroll_distance() const { return -offset_x; }
};

// (pointer x - origin - offset) / scale in timeline units; a scale below 0.01 or not a number counts as 0.01.
// Left of the content's start it is negative.
[[nodiscard]] double timeline_position_at(float pointer_x, const TimelineScrollHandle& handle, float scale);
// The same, kept inside 0 .. max(upper, 0) (an upper bound or a position that is not a number counts as 0).
[[nodiscard]] double timeline_position_clamped(float pointer_x, const TimelineScrollHandle& handle,
                                               float scale, double upper);

// What the timeline shows: where it is scrolled to and how many pixels one timeline unit takes.
struct TimelineView {
  TimelineScrollHandle scroll;
  float scale = 100;  // pixels per timeline unit, 10 .. 500
};

inline constexpr float kTimelineMinScale = 10;
inline constexpr float kTimelineMaxScale = 500;
inline constexpr float kWheelPixelsPerLine = 24;

// The scroll distance becomes clamp(distance + delta, 0, max(content width - visible width, 0)).
void scroll_timeline_by(TimelineView& view, float delta, float content_width);
// The scale becomes (1 - delta * 0.01) * scale, kept within 10 .. 500, and the scroll distance moves so
// that the timeline point `anchor` pixels from the area's left edge stays under it (never below 0).
void zoom_timeline_at(TimelineView& view, float delta, float anchor);

// A scroll-wheel event as the timeline reads it.
struct TimelineWheel {
  enum class Unit : unsigned char { Lines, Pixels };
  Unit unit = Unit::Pixels;
  float dx = 0, dy = 0;
  float pointer_x = 0;
  bool zoom_modifier = false;  // Control or the Super key held
};

// Qt's event: a pixel delta when the device gives one, else notches (angleDelta / 120) as lines.
[[nodiscard]] TimelineWheel timeline_wheel_from(const QWheelEvent& event);

// Control or Super zooms around the pointer by the vertical delta; otherwise the timeline scrolls sideways
// by the horizontal delta, or the vertical one when there is no horizontal part. Lines are 24 pixels.
void on_timeline_wheel(TimelineView& view, float content_width, const TimelineWheel& wheel);

}  // namespace kestrova
