#pragma once
// Keeping the timed lists of a project sound: zoom segments never share time with each other, nor do camera
// segments (drawing segments and music tracks may overlap); items are cut back when the output gets
// shorter, and an item moved on the timeline keeps at least 0.3 s inside the output. Times are output
// seconds, except the clips' source ranges. Pure functions over the lists; the callers decide when to run
// them and commit the change. Any thread.

#include <optional>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// Whether [start, end) meets no item of the list but the one with id `ignore` (when given). Ranges that
// only touch do not meet.
[[nodiscard]] bool zoom_range_is_free(const std::vector<ZoomSegment>& segments, double start, double end,
                                      std::optional<std::string_view> ignore = std::nullopt);
[[nodiscard]] bool camera_range_is_free(const std::vector<CameraSegment>& segments, double start, double end,
                                        std::optional<std::string_view> ignore = std::nullopt);

// Cuts the item's end to `limit` (a limit that is not a number cuts nothing). False, leaving the item as it
// was, when it would keep less than its kind's minimum (0.1 s zoom and camera, 0.3 s drawing) or starts at
// or after the limit: the caller drops it.
[[nodiscard]] bool clamp_zoom_segment(double limit, ZoomSegment& segment);
[[nodiscard]] bool clamp_camera_segment(double limit, CameraSegment& segment);
[[nodiscard]] bool clamp_drawing_segment(double limit, DrawingSegment& segment);

// When some segment starts at or after `limit` or ends after it: every segment is clamped, those that
// answer false are removed (the rest keep their order) and the answer is true. Otherwise nothing changes,
// a segment shorter than the minimum that lies wholly before the limit included.
bool clamp_camera_segments(std::vector<CameraSegment>& segments, double limit);

// The zoom, camera and drawing lists clamped as above to a new output duration, when it is a finite number
// above 0. Music tracks are left alone.
void clamp_segments_to_duration(VideoEditorState& state, double duration);

// Moves or resizes the first item with id `id` to start in [0, max(duration - 0.3, 0)] and last at least
// 0.3 s without passing max(duration, start + 0.3). A zoom or camera segment that would then overlap
// another of its list stays where it was. Only the two times change. Finite arguments only.
void set_zoom_segment_range(std::vector<ZoomSegment>& segments, std::string_view id, double start, double end,
                            double duration);
void set_camera_segment_range(std::vector<CameraSegment>& segments, std::string_view id, double start,
                              double end, double duration);
void set_drawing_segment_range(std::vector<DrawingSegment>& segments, std::string_view id, double start,
                               double end, double duration);
void set_music_track_range(std::vector<MusicTrack>& tracks, std::string_view id, double start, double end,
                           double duration);

// A zoom segment the user made, not the automatic plan.
[[nodiscard]] bool is_manual_zoom_segment(const ZoomSegment& segment);

// Whether a clip's source range is finite, starts at or after 0, is not empty and ends within the source
// (a source duration that is not a number fails every clip).
[[nodiscard]] bool is_valid_clip(const Segment& clip, double source_duration);

}  // namespace kestrova
