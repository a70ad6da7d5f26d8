#pragma once
// The two clocks of an edit. Segments name spans of the recorded video in source seconds; everything placed
// on the timeline (zoom, camera and drawing items, the playhead, the export clock) is in output seconds,
// where the segments follow each other without gaps, each lasting its source length over its speed.
// Pure functions; any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// One row of the segment time table.
struct SegmentTimeEntry {
  double source_start = 0;
  double source_end = 0;
  double output_start = 0;
  double speed = 1;  // the segment's speed, 1 without one; a stored 0 stays 0
  bool operator==(const SegmentTimeEntry&) const = default;
};

// One entry per segment in list order, each starting where the one before ends on the output clock. The
// clock advances by (end - start) / max(speed, 0.01), not clamped at 0.
[[nodiscard]] std::vector<SegmentTimeEntry> segment_time_map(const std::vector<Segment>& segments);

// The source second shown at output second `t`: the first entry whose [output start, end) holds t, with a
// speed of 0 read as 1 here. nullopt before the first entry, past the last one and for an empty table:
// nothing of the recording shows then.
[[nodiscard]] std::optional<double> output_to_source_time(double t,
                                                          const std::vector<SegmentTimeEntry>& table);

// max(end - start, 0) / max(speed, 0.01), or / 1 without a speed.
[[nodiscard]] double output_duration(const Segment& segment);

// The sum of the segments' output lengths; with no segments, `source_length` when it is above 0, else 0.
[[nodiscard]] double timeline_duration(const std::vector<Segment>& segments, double source_length);

// The same sum without a source to fall back on: no segments give 0.
[[nodiscard]] inline double total_segments_duration(const std::vector<Segment>& segments) {
  return timeline_duration(segments, 0);
}

enum class SegmentEdge : unsigned char { Start, End };

// Moves one edge of the first segment with id `id` to the source time that output second `t` shows in it
// (the segments before it counted at their output lengths). The segment keeps at least 0.5 source seconds
// and its edges stay within its trim limits. No segment with that id: nothing changes.
void set_segment_edge_from_output_time(std::vector<Segment>& segments, std::string_view id, double t,
                                       SegmentEdge edge);

}  // namespace kestrova
