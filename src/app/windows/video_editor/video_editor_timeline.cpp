// The video editor window's timeline: its items' edits, the gestures of the strip and the items' menus.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "app/ui/menu_host.h"
#include "app/video/timeline_map.h"
#include "app/windows/video_editor/timeline_helpers.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"
#include "app/windows/video_editor/video_editor_window.h"

namespace kestrova {
namespace {

// The values in both tables are exact in binary, so a stored level that came from a menu row
// compares equal to that row again.
constexpr std::array<double, 8> kZoomLevels = {1.25, 1.5, 1.75, 2.0, 2.25, 2.5, 2.75, 3.0};
constexpr std::array<double, 8> kMusicSpeeds = {0.5, 0.75, 1.0, 1.25, 1.5, 2.0, 3.0, 4.0};

// The tolerance is just under the gap between neighbouring doubles from 1 upward, so for two
// values of 1 or more this amounts to equality. A zoom of 1.3 therefore matches no menu row.
bool same_value(double a, double b) {
  return std::fabs(a - b) < 2.2e-16;
}

// Gives nothing for an absent id and for one that names no clip. The selection can hold an item of
// another lane, so this is what turns the clip commands into no-ops then. The index holds only
// until the segments change.
std::optional<std::size_t> clip_index(const VideoEditorState& state, const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto it = std::ranges::find(state.segments, *id, &Segment::id);
  if (it == state.segments.end()) return std::nullopt;
  return static_cast<std::size_t>(it - state.segments.begin());
}

}  // namespace

std::vector<TimelineLane> VideoEditorWindow::timeline_lanes() const {
  return build_timeline_lanes(state(), {.camera_video = has_camera_video_,
                                        // The system sound's row only once the recording is known to
                                        // have that sound.
                                        .system_audio = has_system_audio_.value_or(false),
                                        .selection = selected_item_id_});
}

// Choosing the selected item again clears the selection.
void VideoEditorWindow::toggle_item_selection(const std::string& id) {
  select_timeline_item(selected_item_id_ == id ? std::nullopt : std::optional(id));
}

// The selection may have been cleared even when commit_edit() returns false, so the widgets are
// synced here in that case. The `kestrova::` is needed because the plain name would find this
// method.
void VideoEditorWindow::delete_timeline_item(LaneKind lane, const std::string& id) {
  if (selected_item_id_ == id) selected_item_id_.reset();
  if (!edits_->commit_edit([&](VideoEditorState& s) { kestrova::delete_timeline_item(s, lane, id); }))
    sync_widgets();
}

// The index is taken before the selection is cleared, since the lookup needs the id. The last
// remaining clip is not deleted.
void VideoEditorWindow::delete_selected_clip() {
  const auto index = clip_index(state(), selected_item_id_);
  if (!index || state().segments.size() <= 1) return;
  selected_item_id_.reset();
  edits_->commit_edit([&](VideoEditorState& s) {
    s.segments.erase(s.segments.begin() + static_cast<std::ptrdiff_t>(*index));
  });
}

// The target is signed because a step left from clip 0 gives -1, which is handed to the free
// function as it is.
void VideoEditorWindow::move_clip(std::size_t from, std::ptrdiff_t to) {
  edits_->commit_edit([&](VideoEditorState& s) { kestrova::move_clip(s, from, to); });
}

void VideoEditorWindow::move_selected_clip(int step) {
  if (const auto index = clip_index(state(), selected_item_id_))
    move_clip(*index, static_cast<std::ptrdiff_t>(*index) + step);
}

// A clip without a stored speed counts as 1.0 when the next step is worked out.
void VideoEditorWindow::step_segment_speed(int direction) {
  const auto index = clip_index(state(), selected_item_id_);
  if (!index) return;
  const double speed = stepped_clip_speed(state().segments[*index].speed.value_or(1.0), direction);
  edits_->commit_edit([&](VideoEditorState& s) { set_clip_speed(s, *index, speed); });
}

// The playhead moves to the split time whether or not the edit changed the state.
void VideoEditorWindow::split_at(double x, std::optional<LaneKind> lane) {
  edits_->commit_edit([&](VideoEditorState& s) { split_timeline_at(s, x, lane); });
  seek(x);
}

std::string VideoEditorWindow::next_item_id(std::string_view prefix) {
  return kestrova::next_item_id(state(), id_counter_, prefix);
}

// Clears the selection when the tool is switched off as well as on.
void VideoEditorWindow::toggle_split_tool() {
  split_tool_ = !split_tool_;
  selected_item_id_.reset();
  sync_widgets();
}

// ---- gestures ----

void VideoEditorWindow::begin_lane_drag(LaneKind lane, double t) {
  // A lane drag leaves the state alone. The range is kept in pending_range_, starting with no
  // length, until pointer_released() turns it into an item.
  selected_item_id_.reset();
  pending_range_ = PendingRange{.start = t, .end = t, .lane = lane};
  sync_widgets();
}

// The snapshot is taken before the first move changes the state, and every move is applied against
// it. The gesture opened here is closed by pointer_released(), which must follow.
void VideoEditorWindow::begin_clip_drag(ClipDrag drag) {
  clip_drag_ = std::move(drag);
  drag_snapshot_ = state();
  edits_->begin_gesture();
  sync_widgets();
}

// The target starts as the clip's own index, or 0 for an unknown id. The clip counts as moving
// only once timeline_pointer_move() sees enough travel.
void VideoEditorWindow::begin_clip_reorder(const std::string& id, float press_x) {
  reorder_ = ClipReorder{.id = id, .target = clip_index(state(), id).value_or(0), .press_x = press_x};
}

// The guard drops the outstanding frame request once, at the start of a scrub, and not on repeated
// calls.
void VideoEditorWindow::start_scrubbing() {
  if (!scrubbing_) {
    scrubbing_ = true;
    abandon_frame_request();
  }
}

void VideoEditorWindow::timeline_pointer_move(double t, float x) {
  if (clip_drag_ && drag_snapshot_) {
    // Starting from the snapshot keeps the moves from adding up: each result depends on the
    // pointer's current time, not on the moves before it.
    edits_->commit_edit([&](VideoEditorState& s) { apply_clip_drag(s, *drag_snapshot_, *clip_drag_, t); });
    sync_widgets();
    return;
  }
  if (pending_range_) {
    pending_range_->end = t;
    sync_widgets();
    return;
  }
  if (reorder_) {
    // With a press at x = 100, 104 is still a click and 105 starts the move. Once moving, coming
    // back within 5 does not stop it.
    if (!reorder_->moving && std::fabs(x - reorder_->press_x) < 5) return;
    reorder_->moving = true;
    reorder_->target = reorder_target(state(), reorder_->id, t);
    sync_widgets();
  }
}

// Finishes whichever gesture is open. Each is taken out of its member before its edits and seeks
// run, so calls made from there already see it as ended.
void VideoEditorWindow::pointer_released() {
  if (pending_range_) {
    const PendingRange range = *std::exchange(pending_range_, std::nullopt);
    // When the dragged span yields no usable range, no item is made and only the pending range
    // disappears.
    if (auto made = lane_drag_range(state(), range.lane, range.start, range.end, output_duration())) {
      std::string id = next_item_id(lane_name(range.lane));
      selected_item_id_ = id;
      std::optional<std::pair<double, double>> frame;
      if (const std::optional<QSizeF> canvas = frame_size())
        frame = std::pair{canvas->width(), canvas->height()};
      edits_->commit_edit([&](VideoEditorState& s) { add_lane_item(s, range.lane, id, *made, frame); });
    }
    sync_widgets();
  } else if (reorder_) {
    const ClipReorder reorder = *std::exchange(reorder_, std::nullopt);
    // A press that never travelled far enough leaves the clip order alone.
    if (reorder.moving) {
      if (const auto from = clip_index(state(), reorder.id))
        move_clip(*from, static_cast<std::ptrdiff_t>(reorder.target));
    }
    sync_widgets();
  } else if (clip_drag_) {
    const ClipDrag drag = *std::exchange(clip_drag_, std::nullopt);
    drag_snapshot_.reset();
    if (drag.lane == LaneKind::Video) {
      if (const auto index = clip_index(state(), drag.id)) {
        // The clip's start in the output is the sum of the output durations before it: with 4 and
        // 6 ahead of the third clip, the playhead goes to 10.
        double start = 0;
        for (std::size_t i = 0; i < *index; ++i) start += kestrova::output_duration(state().segments[i]);
        seek(start);
      }
    }
    edits_->end_gesture();
    sync_widgets();
  }
  // Stands outside the chain above, so a scrub ends whether or not a gesture ended with it. The
  // frame still outstanding is dropped in favour of a fresh request.
  if (scrubbing_) {
    scrubbing_ = false;
    abandon_frame_request();
    request_preview_frame();
  }
}

void VideoEditorWindow::set_hover_time(std::optional<double> t) {
  // Only a new hover time is refused here. Leaving the timeline gets through even during playback,
  // so an old hover cannot stick.
  if (t && (playing_ || scrubbing_ || timeline_drag_active() || edits_->gesture_in_progress())) return;
  // NaN becomes 0, and the outer max keeps the upper limit from falling below the lower one, which
  // std::clamp requires. With a duration of 12, a time of 15 becomes 12.
  if (t) t = std::clamp(std::isnan(*t) ? 0.0 : *t, 0.0, std::max(output_duration(), 0.0));
  if (t == hover_time_) return;
  // Leaving the timeline shows the playhead's frame again: the hover's request is of no use then.
  if (!t) abandon_frame_request();
  hover_time_ = t;
  request_preview_frame();
  sync_widgets();
}

// ---- menus ----

void VideoEditorWindow::open_clip_menu(const TimelineLane& lane, const TimelineClip& clip, QPointF position) {
  std::vector<MenuItem> rows;
  // Copied because the rows may run after the references to the lane and clip have ended.
  const std::string id = clip.id;
  QPointer<VideoEditorWindow> self(this);
  // Each row acts on the window only while it is open.
  const auto act = [self](auto fn) {
    return [self, fn = std::move(fn)] {
      if (self) fn(*self);
    };
  };
  const auto with_icon = [](MenuItem item, std::string icon) {
    item.icon = std::move(icon);
    return item;
  };
  const auto delete_row = [&] {
    return with_icon(MenuItem::item("Delete", act([kind = lane.kind, id](VideoEditorWindow& w) {
                                      w.delete_timeline_item(kind, id);
                                    })),
                     "trash-2");
  };
  switch (lane.kind) {
    case LaneKind::Zoom: {
      std::vector<MenuItem> levels;
      for (double level : kZoomLevels) {
        MenuItem row =
            MenuItem::item(format_zoom_factor_short(level),
                           act([id, level](VideoEditorWindow& w) { w.set_zoom_level(id, level); }));
        // A clip without a zoom level gets no checked row.
        row.checked = clip.zoom_level && same_value(*clip.zoom_level, level);
        levels.push_back(std::move(row));
      }
      rows.push_back(with_icon(MenuItem::submenu_item("Zoom Level", std::move(levels)), "zoom-in"));
      MenuItem all =
          with_icon(MenuItem::item("Apply zoom to All",
                                   act([id](VideoEditorWindow& w) { w.apply_zoom_level_to_all(id); })),
                    "copy");
      MenuItem others =
          with_icon(MenuItem::item("Delete Others",
                                   act([id](VideoEditorWindow& w) { w.delete_other_zoom_segments(id); })),
                    "trash-2");
      // Both rows act on the other zoom items, so a lane with a single item disables them.
      all.disabled = others.disabled = lane.items.size() < 2;
      rows.push_back(std::move(all));
      rows.push_back(delete_row());
      rows.push_back(std::move(others));
      break;
    }
    case LaneKind::Music: {
      std::vector<MenuItem> speeds;
      for (double speed : kMusicSpeeds) {
        MenuItem row = MenuItem::item(format_zoom_factor(speed),
                                      act([key = lane.group_key, speed](VideoEditorWindow& w) {
                                        w.set_music_group_speed(key, speed);
                                      }));
        row.checked = same_value(lane.group_speed, speed);
        speeds.push_back(std::move(row));
      }
      rows.push_back(with_icon(MenuItem::submenu_item("Speed", std::move(speeds)), "gauge"));
      if (lane.group_removable) {
        rows.push_back(with_icon(MenuItem::item("Remove", act([key = lane.group_key](VideoEditorWindow& w) {
                                                  w.remove_music_group(key);
                                                })),
                                 "trash-2"));
      }
      break;
    }
    case LaneKind::Camera:
    case LaneKind::Drawing:
      rows.push_back(delete_row());
      break;
    case LaneKind::Video:
      // Leaves before the menu opens, so a video clip shows none.
      return;
  }
  MenuOptions options;
  options.position = position;
  options.min_width = 180;
  clip_menu_.open(options, std::move(rows));
}

void VideoEditorWindow::set_zoom_level(const std::string& id, double level) {
  edits_->commit_edit([&](VideoEditorState& s) { kestrova::set_zoom_level(s, id, level); });
}

void VideoEditorWindow::apply_zoom_level_to_all(const std::string& id) {
  edits_->commit_edit([&](VideoEditorState& s) { kestrova::apply_zoom_level_to_all(s, id); });
}

// The kept item is selected first, since the selection might name one of those about to go. That
// change needs a sync even when commit_edit() returns false.
void VideoEditorWindow::delete_other_zoom_segments(const std::string& id) {
  selected_item_id_ = id;
  if (!edits_->commit_edit([&](VideoEditorState& s) { kestrova::delete_other_zoom_segments(s, id); }))
    sync_widgets();
}

void VideoEditorWindow::set_music_group_speed(const std::string& group_key, double speed) {
  edits_->commit_edit([&](VideoEditorState& s) { kestrova::set_music_group_speed(s, group_key, speed); });
}

void VideoEditorWindow::remove_music_group(const std::string& group_key) {
  if (!project_path_) return;
  // Cleared whatever it names, without checking that the item belongs to the group.
  selected_item_id_.reset();
  if (!edits_->commit_edit([&](VideoEditorState& s) { kestrova::remove_music_group(s, group_key); }))
    sync_widgets();
}

}  // namespace kestrova
