/*
 * Finds the pointer's position at a time by binary search for the events on either side and a
 * linear blend between them. cursor_state_at then smooths that position and replays the events up
 * to the time for the shape and click pulse. The events must be sorted by timestamp, as the search
 * and the early loop exits rely on it.
 */
#include "app/video/cursor_track.h"

#include <algorithm>
#include <cmath>

namespace kestrova {

std::pair<std::size_t, std::size_t> cursor_event_bracket(const std::vector<CursorEvent>& events, double t) {
  const auto it = std::lower_bound(events.begin(), events.end(), t,
                                   [](const CursorEvent& e, double v) { return e.timestamp < v; });
  const auto a = static_cast<std::size_t>(it - events.begin());
  if (events.empty()) return {0, 0};
  if (a == events.size()) return {a - 1, a - 1};
  if (events[a].timestamp == t) return {a, a};
  // Before the first event both indices are 0, so the pointer rests at its first position.
  return {a == 0 ? 0 : a - 1, a};
}

std::pair<double, double> interpolate_cursor_events(const std::vector<CursorEvent>& events, std::size_t prev,
                                                    std::size_t next, double t) {
  const CursorEvent& p = events[prev];
  const CursorEvent& n = events[next];
  // Two events with the same time would make the division below divide by zero.
  if (prev == next || p.timestamp == n.timestamp) return {p.x, p.y};
  const double u = std::clamp((t - p.timestamp) / (n.timestamp - p.timestamp), 0.0, 1.0);
  return {p.x + (n.x - p.x) * u, p.y + (n.y - p.y) * u};
}

std::optional<CursorState> cursor_state_at(const std::vector<CursorEvent>& events, double t,
                                           double smoothing) {
  if (events.empty()) return std::nullopt;
  const auto [prev, next] = cursor_event_bracket(events, t);
  auto [x, y] = interpolate_cursor_events(events, prev, next, t);
  if (smoothing > 0) {
    // The window reaches h back but only half as far ahead: smoothing 1 gives h 0.15 and sigma
    // 0.075, so events from 0.15 s before to 0.075 s after count.
    const double h = 0.1 * smoothing + 0.05, sigma = h / 2;
    // At most 31 events are weighed, from 20 before prev to 10 after it, however dense the track
    // is.
    const std::size_t from = prev >= 20 ? prev - 20 : 0;
    const std::size_t to = std::min(prev + 11, events.size());
    double wsum = 0, mx = 0, my = 0;
    for (std::size_t i = from; i < to; ++i) {
      const CursorEvent& e = events[i];
      if (e.timestamp < t - h) continue;
      if (e.timestamp > t + h / 2) break;
      const double d = e.timestamp - t;
      const double w = std::exp(-d * d / (2 * sigma * sigma));
      wsum += w, mx += w * e.x, my += w * e.y;
    }
    // With no event inside the window the interpolated position stands.
    if (wsum > 0) {
      x += (mx / wsum - x) * smoothing;
      y += (my / wsum - y) * smoothing;
    }
  }
  CursorState state{"arrow", x, y, 0};
  bool pressed = false;
  double anchor = 0, last_down = 0;
  // Starts from the first event because a shape stays in force until a later event names another.
  for (const CursorEvent& e : events) {
    if (!(e.timestamp <= t)) break;
    if (e.cursor) state.shape = *e.cursor;
    if (e.type == "down") {
      // A second press within 0.3 s belongs to the same pulse (a double click).
      if (!pressed || e.timestamp - last_down >= 0.3) anchor = e.timestamp;
      pressed = true;
      last_down = e.timestamp;
    }
  }
  // Presses at 1.0 and 1.2 share the anchor 1.0, so at 1.28 the progress is 1 - 0.28 / 0.35, or
  // 0.2.
  if (pressed && t - anchor <= 0.35) state.click_progress = 1 - (t - anchor) / 0.35;
  return state;
}

std::optional<std::pair<double, double>> cursor_point_at(const std::vector<CursorEvent>& events, double t) {
  if (events.empty()) return std::nullopt;
  const auto [prev, next] = cursor_event_bracket(events, t);
  return interpolate_cursor_events(events, prev, next, t);
}

std::optional<std::pair<double, double>> cursor_point_at_output_time(
    const std::vector<CursorEvent>& events, double t, const std::vector<SegmentTimeEntry>& table) {
  const auto src = output_to_source_time(t, table);
  if (!src) return std::nullopt;
  return cursor_point_at(events, *src);
}

}  // namespace kestrova
