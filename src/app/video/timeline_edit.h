#pragma once
// The cut tool's and the speed change's operations on the timed lists of a project: splitting one list at
// a time point with a fresh unique id for the new part, moving the zoom, camera and drawing items when one
// video segment changes its output length, and the prefix sums that place segments on the timeline.
// Clips are in source seconds, the other lists in output seconds. Pure functions that never fail: they
// change the lists in place and say whether they changed something. Any thread.

#include <span>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// Splits the first item that holds `x` strictly inside with at least the kind's minimum on both sides (0.1 s;
// 0.3 s for drawing segments): it ends at `x`, and a copy starting at `x` follows it directly, named
// "{id}-{round(x * 1000)}" (then "-1", "-2", ... while that name is taken in the list). A clip's halves can
// no longer be trimmed back across the cut; a music track's halves keep playing the same audio and stay in
// one group. False when no item qualifies.
bool split_segments_at(std::vector<Segment>& segments, double x);
bool split_zoom_segments_at(std::vector<ZoomSegment>& segments, double x);
bool split_camera_segments_at(std::vector<CameraSegment>& segments, double x);
bool split_drawing_segments_at(std::vector<DrawingSegment>& segments, double x);
bool split_music_tracks_at(std::vector<MusicTrack>& tracks, double x);

// Whether an item of the list has exactly this id.
[[nodiscard]] bool segment_id_taken(const std::vector<Segment>& segments, std::string_view id);
[[nodiscard]] bool zoom_segment_id_taken(const std::vector<ZoomSegment>& segments, std::string_view id);
[[nodiscard]] bool camera_segment_id_taken(const std::vector<CameraSegment>& segments, std::string_view id);
[[nodiscard]] bool drawing_segment_id_taken(const std::vector<DrawingSegment>& segments, std::string_view id);
[[nodiscard]] bool music_track_id_taken(const std::vector<MusicTrack>& tracks, std::string_view id);

// One video segment's change of output length, in output seconds.
struct RetimeContext {
  double span_start = 0;  // where the segment starts
  double old_span_end = 0;
  double old_length = 0;
  double new_length = 0;
  double delta = 0;         // new_length - old_length
  double new_duration = 0;  // of the whole output
};

// Items after the segment shift by the delta, items over it stretch with it, items before it stay; the
// end is cut to the new duration. False when less than the kind's minimum (0.1 s; 0.3 s for drawing) is
// left or it starts at or after the new duration: the caller drops the item, which is then unchanged.
[[nodiscard]] bool retime(const RetimeContext& context, ZoomSegment& segment);
[[nodiscard]] bool retime(const RetimeContext& context, CameraSegment& segment);
[[nodiscard]] bool retime(const RetimeContext& context, DrawingSegment& segment);

// Element i is the sum of durations 0 .. i-1.
[[nodiscard]] std::vector<double> cumulative_offsets(std::span<const double> durations);

}  // namespace kestrova
