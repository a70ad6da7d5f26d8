/*
 * Writes zoom factors as short labels and turns pointer and wheel input into timeline positions,
 * scroll offsets and scales. A wheel event is first reduced to a TimelineWheel, whose lines
 * on_timeline_wheel converts to pixels before it zooms or scrolls. Both change the caller's
 * TimelineView in place and store the scroll distance negated.
 */
#include "app/windows/video_editor/timeline_helpers.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <QWheelEvent>

namespace kestrova {
namespace {

// Shortest text that reads back as `value`, never in exponent form: 2 -> "2", 1.23 -> "1.23".
std::string shortest_fixed(double value) {
  char buffer[400];  // a fixed-notation double has at most ~330 characters
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  // to_chars writes no terminating zero, so the end comes from result.ptr.
  return std::string(buffer, result.ptr);
}

std::string with_x(std::string number) {
  number += 'x';
  return number;
}

float usable_scale(float scale) {
  return scale >= 0.01f ? scale : 0.01f;  // also NaN
}

}  // namespace

std::string format_zoom_factor(double factor) {
  if (!std::isfinite(factor)) return "1x";
  return with_x(shortest_fixed(std::round(factor * 100.0) / 100.0));
}

std::string format_zoom_factor_short(double factor) {
  if (!std::isfinite(factor)) return "1x";
  if (factor - std::trunc(factor) == 0.0) {
    // Casting a double outside the 64-bit range is undefined, so the limits are tested first. The
    // largest int64 has no exact double, hence the comparison with 2^63 itself.
    constexpr double kLimit = 9223372036854775808.0;  // 2^63
    std::int64_t whole = 0;
    if (factor >= kLimit) {
      whole = std::numeric_limits<std::int64_t>::max();
    } else if (factor < -kLimit) {
      whole = std::numeric_limits<std::int64_t>::min();
    } else {
      whole = static_cast<std::int64_t>(factor);
    }
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, whole);
    return with_x(std::string(buffer, result.ptr));
  }
  return with_x(shortest_fixed(std::round(factor * 10.0) / 10.0));
}

double timeline_position_at(float pointer_x, const TimelineScrollHandle& handle, float scale) {
  // Pointer 350, origin 100, offset -50 and scale 100 give (350 - 100 + 50) / 100 = 3.
  const float position = (pointer_x - handle.origin_x - handle.offset_x) / usable_scale(scale);
  return static_cast<double>(position);
}

double timeline_position_clamped(float pointer_x, const TimelineScrollHandle& handle, float scale,
                                 double upper) {
  const double bound = upper > 0 ? upper : 0.0;  // also NaN
  const double position = timeline_position_at(pointer_x, handle, scale);
  // Negated so that NaN also ends up here.
  if (!(position > 0)) return 0.0;
  return std::min(position, bound);
}

void scroll_timeline_by(TimelineView& view, float delta, float content_width) {
  const float most = std::max(content_width - view.scroll.visible_width, 0.0f);
  // Content 1000 wide in a 400 view scrolls at most 600: distance 550 plus 100 stops there, stored
  // as -600.
  view.scroll.offset_x = -std::clamp(view.scroll.scroll_distance() + delta, 0.0f, most);
}

void zoom_timeline_at(TimelineView& view, float delta, float anchor) {
  const float old_scale = view.scale;
  const float new_scale =
      std::clamp((1.0f - delta * 0.01f) * old_scale, kTimelineMinScale, kTimelineMaxScale);
  view.scale = new_scale;
  // Delta 10 takes scale 100 to 90. With distance 200 and anchor 100, unit 3 is under the pointer;
  // 3 * 90 - 100 = 170 keeps it there.
  const float distance =
      (view.scroll.scroll_distance() + anchor) / std::max(old_scale, 0.01f) * new_scale - anchor;
  // The content width is not known here, so only scroll_timeline_by applies the upper limit.
  view.scroll.offset_x = -std::max(distance, 0.0f);
}

TimelineWheel timeline_wheel_from(const QWheelEvent& event) {
  TimelineWheel wheel;
  if (!event.pixelDelta().isNull()) {
    wheel.unit = TimelineWheel::Unit::Pixels;
    wheel.dx = static_cast<float>(event.pixelDelta().x());
    wheel.dy = static_cast<float>(event.pixelDelta().y());
  } else {
    wheel.unit = TimelineWheel::Unit::Lines;
    wheel.dx = static_cast<float>(event.angleDelta().x()) / 120.0f;
    wheel.dy = static_cast<float>(event.angleDelta().y()) / 120.0f;
  }
  wheel.pointer_x = static_cast<float>(event.position().x());
  wheel.zoom_modifier = (event.modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) != 0;
  return wheel;
}

void on_timeline_wheel(TimelineView& view, float content_width, const TimelineWheel& wheel) {
  const float per_unit = wheel.unit == TimelineWheel::Unit::Lines ? kWheelPixelsPerLine : 1.0f;
  const float dx = wheel.dx * per_unit;
  const float dy = wheel.dy * per_unit;
  // One notch up is 24 pixels, so it scales by 1 - 0.24 = 0.76.
  if (wheel.zoom_modifier) {
    zoom_timeline_at(view, dy, std::max(wheel.pointer_x - view.scroll.origin_x, 0.0f));
    return;
  }
  scroll_timeline_by(view, dx != 0.0f ? dx : dy, content_width);
}

}  // namespace kestrova
