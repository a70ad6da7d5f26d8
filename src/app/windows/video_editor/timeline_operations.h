#pragma once
// The video editor's timeline edits as changes of a `VideoEditorState`: deleting, moving, speeding up and
// splitting items, fresh item ids, the items that a drag on an empty lane makes, one step of a clip drag,
// where a reordered clip lands, and the actions of the items' context menus. The window runs each inside
// one `commit_edit` (a drag step inside its gesture). Pure functions; any thread. Times are output
// seconds except the clips' source ranges.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/video/project/editor_state.h"
#include "app/windows/video_editor/timeline_lanes.h"

namespace kestrova {

// "{prefix}-{n}" for the next n above `counter` that no clip, item, music track or annotation uses;
// `counter` keeps n.
[[nodiscard]] std::string next_item_id(const VideoEditorState& state, std::uint64_t& counter,
                                       std::string_view prefix);

// Removes every item of the lane with the id; the last clip of the video is never removed.
void delete_timeline_item(VideoEditorState& state, LaneKind lane, std::string_view id);

// Moves the clip at `from` to `to`; nothing when `to` is out of range or equals `from`.
void move_clip(VideoEditorState& state, std::size_t from, std::ptrdiff_t to);

// Gives the clip at `index` the speed; the zoom, camera and drawing items after it shift with its new
// length, those over it stretch, and those left too short go. Nothing for a speed that is not a positive
// normal number.
void set_clip_speed(VideoEditorState& state, std::size_t index, double speed);

// Splits at output second `x`: the one lane, or every lane (each drawing segment and music track that
// holds x, however many overlap). Clips split at the source second shown at x.
void split_timeline_at(VideoEditorState& state, double x, std::optional<LaneKind> lane);

// The range a press at `from` released at `to` makes on a zoom, camera or drawing lane of an output
// `duration` s long: a click (under 0.1 s of movement) gives 3 s, capped at the end; a drag under 0.3 s,
// less than 0.1 s left inside the video, or a range over another zoom or camera item gives none.
struct TimeRange {
  double start = 0, end = 0;
  bool operator==(const TimeRange&) const = default;
};
[[nodiscard]] std::optional<TimeRange> lane_drag_range(const VideoEditorState& state, LaneKind lane,
                                                       double from, double to, double duration);
// Appends the lane's new item: zoom at level 1.5, a drawing segment with the preview frame's size (0 x 0
// before the first frame) as its canvas.
void add_lane_item(VideoEditorState& state, LaneKind lane, std::string id, TimeRange range,
                   std::optional<std::pair<double, double>> frame_size);

// A clip drag: the pointer's distance from the dragged edge (or the start, for a move) at the press.
enum class ClipDragMode : std::uint8_t { Move = 0, TrimStart = 1, TrimEnd = 2 };
struct ClipDrag {
  double offset = 0;
  std::string id;
  LaneKind lane = LaneKind::Zoom;
  ClipDragMode mode = ClipDragMode::Move;
};
// One pointer move of the drag to output second `pointer` (unclamped), from the state at the press. Items
// keep 0.3 s inside the output and zoom and camera items never overlap (the step is skipped); a video
// clip keeps 0.5 s of source within its trim limits and cannot be moved.
void apply_clip_drag(VideoEditorState& state, const VideoEditorState& snapshot, const ClipDrag& drag,
                     double pointer);

// Where a video clip dragged to output second `pointer` would be inserted.
[[nodiscard]] std::size_t reorder_target(const VideoEditorState& state, std::string_view id, double pointer);

// The context menus' actions.
void set_zoom_level(VideoEditorState& state, std::string_view id, double level);
void apply_zoom_level_to_all(VideoEditorState& state, std::string_view id);
void delete_other_zoom_segments(VideoEditorState& state, std::string_view id);
// Music groups by key: the group id, or the id of a track that has none.
void set_music_group_speed(VideoEditorState& state, std::string_view group_key, double speed);
void remove_music_group(VideoEditorState& state, std::string_view group_key);

}  // namespace kestrova
