#pragma once
// What the video editor's timeline strip shows, rebuilt from the project state on every paint: one lane
// per kind of timed item (the clips, zoom, camera, each drawing segment, each music group), their clips
// with labels, badges and colours, where each clip lands in pixels, and the ruler's ticks. Pure functions
// on copies of the state; any thread. Times are output seconds, positions pixels from the content's start.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

enum class LaneKind : std::uint8_t { Video = 0, Zoom = 1, Camera = 2, Drawing = 3, Music = 4 };

// "video", "zoom", "camera", "drawing", "music": also the prefix of new item ids.
[[nodiscard]] std::string_view lane_name(LaneKind kind);
// The fill and border colours of the kind's clips and of a range being dragged out on its lane.
struct LaneColors {
  std::string_view fill, border;
};
[[nodiscard]] LaneColors lane_colors(LaneKind kind);
// Whether a press on empty space of the lane drags out a new item (zoom, camera and drawing).
[[nodiscard]] bool lane_creates_items(LaneKind kind);

struct TimelineClip {
  std::string id;
  std::string label;
  std::optional<std::string> detail;  // music: the track's length
  std::optional<std::string> badge;   // a speed other than 1, "1.5x"
  std::optional<double> zoom_level;   // zoom clips
  std::string_view icon = "film";
  std::string_view fill = "#d97706", border = "#b45309";
  double start = 0;
  double duration = 0;  // never negative
  bool selected = false;
};

struct TimelineLane {
  LaneKind kind = LaneKind::Video;
  std::string id;  // the lane name, or "{name}-{key}" for a drawing segment's or a music group's lane
  std::string_view icon;
  std::string_view hint;  // shown over an empty lane that creates items; empty when none
  std::vector<TimelineClip> items;
  // Music lanes: the group's key and speed, and whether it is imported music the user may remove.
  std::string group_key;
  double group_speed = 1;
  bool group_removable = false;
};

struct LaneOptions {
  bool camera_video = false;  // the project has "camera.mov"
  bool system_audio = false;  // the recording has its own system sound row
  std::optional<std::string> selection;
};

// Video, zoom, camera (only with a camera video), one lane per drawing segment (one empty "drawing" lane
// when there is none), then one lane per music group in order of first appearance.
[[nodiscard]] std::vector<TimelineLane> build_timeline_lanes(const VideoEditorState& state,
                                                             const LaneOptions& options);

// The lane's clip at `index` in pixels: touching clips keep a 2 px gap, every clip is at least 2 px wide.
struct ClipSpan {
  double left = 0, width = 0;
};
[[nodiscard]] ClipSpan clip_span(const TimelineLane& lane, std::size_t index, double pixels_per_second);

// A trim handle's width: clamp(min(duration * 0.15, 0.3) * pixels_per_second, 1, 12).
[[nodiscard]] double clip_handle_width(double duration, double pixels_per_second);

// Ticks every interval seconds, the first table step that keeps labels 60 px apart; none for a duration that
// is not positive.
[[nodiscard]] double ruler_tick_interval(double pixels_per_second);
[[nodiscard]] std::vector<double> ruler_ticks(double duration, double pixels_per_second);

// The ends of the clips on the video lane but the last: where the cut marks stand.
[[nodiscard]] std::vector<double> cut_mark_times(const TimelineLane& video_lane);

}  // namespace kestrova
