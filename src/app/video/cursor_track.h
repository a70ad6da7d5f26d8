#pragma once
// The recorded pointer read back at any instant: the events around a time, their linear interpolation, a
// Gaussian smoothing over nearby events, the shape in force and the click pulse. The zoom camera, the
// pointer layer and the camera bubble all read the pointer through these. Pure; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/video/project/recording_data.h"
#include "app/video/timeline_map.h"

namespace kestrova {

struct CursorState {
  std::string shape;
  double x = 0, y = 0;        // fractions of the recorded frame
  double click_progress = 0;  // 1 at a press, falling to 0 over 0.35 s
};

// Indices of the events around `t`: both the last event past the end, both the same on an exact hit.
[[nodiscard]] std::pair<std::size_t, std::size_t> cursor_event_bracket(const std::vector<CursorEvent>& events,
                                                                       double t);
[[nodiscard]] std::pair<double, double> interpolate_cursor_events(const std::vector<CursorEvent>& events,
                                                                  std::size_t prev, std::size_t next,
                                                                  double t);
// None for an empty list. `smoothing` 0..1 pulls the position towards a weighted mean of nearby events.
[[nodiscard]] std::optional<CursorState> cursor_state_at(const std::vector<CursorEvent>& events, double t,
                                                         double smoothing);
// The unsmoothed position at source time `t`; none only for an empty list.
[[nodiscard]] std::optional<std::pair<double, double>> cursor_point_at(const std::vector<CursorEvent>& events,
                                                                       double t);
// The unsmoothed position at output time `t`; none in a gap of the edit or for an empty list.
[[nodiscard]] std::optional<std::pair<double, double>> cursor_point_at_output_time(
    const std::vector<CursorEvent>& events, double t, const std::vector<SegmentTimeEntry>& table);

}  // namespace kestrova
