#pragma once
// The output length of an edit. Pure; any thread.

#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// The sum of the segments' output lengths (each max(end - start, 0) / max(speed, 0.01), or / 1 without a
// speed); with no segments, `source_length` when it is above 0, else 0.
[[nodiscard]] double timeline_duration(const std::vector<Segment>& segments, double source_length);

// The same sum without a source to fall back on: no segments give 0.
[[nodiscard]] inline double total_segments_duration(const std::vector<Segment>& segments) {
  return timeline_duration(segments, 0);
}

}  // namespace kestrova
