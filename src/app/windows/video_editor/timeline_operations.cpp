/*
 * Edits the clip, zoom, camera, drawing and music lists of a `VideoEditorState` in place. Clips
 * hold source ranges and a speed, so their place in the output follows from list order and the
 * lengths before them, while the other lists hold output times. A clip edit that changes the
 * output length therefore also has to retime or clamp items in other lists. `add_lane_item`
 * appends what it is given without checks, so the range from `lane_drag_range` and the id from
 * `next_item_id` have to be obtained first.
 */
#include "app/windows/video_editor/timeline_operations.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/video/edit_cycle.h"
#include "app/video/timeline_edit.h"
#include "app/video/timeline_map.h"
#include "app/video/timeline_ranges.h"

namespace kestrova {
namespace {

bool id_used(const VideoEditorState& state, std::string_view id) {
  const auto has = [&](const auto& list) {
    return std::ranges::any_of(list, [&](const auto& item) { return item.id == id; });
  };
  if (has(state.segments) || has(state.zoom_segments) || has(state.camera_segments) ||
      has(state.music_tracks) || has(state.drawing_segments))
    return true;
  // Annotations are JSON values nested inside the drawing segments, so the list search above does
  // not reach their ids. The string test has to come before `get_ref`, which requires the value to
  // be of that type.
  for (const DrawingSegment& segment : state.drawing_segments) {
    for (const DrawingAnnotation& annotation : segment.annotations) {
      if (!annotation.is_object()) continue;
      auto it = annotation.find("id");
      if (it != annotation.end() && it->is_string() && it->get_ref<const std::string&>() == id) return true;
    }
  }
  return false;
}

template <class T>
void erase_id(std::vector<T>& list, std::string_view id) {
  std::erase_if(list, [&](const T& item) { return item.id == id; });
}

template <class T>
const T* find_id(const std::vector<T>& list, std::string_view id) {
  auto it = std::ranges::find(list, id, &T::id);
  return it != list.end() ? &*it : nullptr;
}

// `retime` works on the item in place and returns false for one that should not survive; those are
// dropped here.
template <class T>
void retime_list(std::vector<T>& list, const RetimeContext& context) {
  std::erase_if(list, [&](T& item) { return !retime(context, item); });
}

}  // namespace

std::string next_item_id(const VideoEditorState& state, std::uint64_t& counter, std::string_view prefix) {
  for (;;) {
    // The counter is raised before use and stays raised after a clash: with the counter at 0 and
    // "zoom-1" taken, the result is "zoom-2" and the counter ends at 2. As long as the caller
    // keeps the counter, an id freed by a deletion is not handed out again.
    std::string candidate = fmt::format("{}-{}", prefix, ++counter);
    if (!id_used(state, candidate)) return candidate;
  }
}

void delete_timeline_item(VideoEditorState& state, LaneKind lane, std::string_view id) {
  switch (lane) {
    case LaneKind::Video:
      if (state.segments.size() >= 2) erase_id(state.segments, id);
      break;
    case LaneKind::Zoom:
      erase_id(state.zoom_segments, id);
      break;
    case LaneKind::Camera:
      erase_id(state.camera_segments, id);
      break;
    case LaneKind::Drawing:
      erase_id(state.drawing_segments, id);
      break;
    case LaneKind::Music:
      erase_id(state.music_tracks, id);
      break;
  }
}

void move_clip(VideoEditorState& state, std::size_t from, std::ptrdiff_t to) {
  const auto count = static_cast<std::ptrdiff_t>(state.segments.size());
  // `to` is signed so that a target left of the first clip can arrive as a negative number and be
  // refused here.
  if (to < 0 || to >= count || from >= state.segments.size() || static_cast<std::size_t>(to) == from) return;
  Segment clip = std::move(state.segments[from]);
  state.segments.erase(state.segments.begin() + static_cast<std::ptrdiff_t>(from));
  // `to` counts positions after the removal: moving A in A B C D from 0 to 2 first leaves B C D,
  // then gives B C A D. As `to` is below the old count, it is at most the end of the shortened
  // list, which is still a valid place to insert.
  state.segments.insert(state.segments.begin() + to, std::move(clip));
}

void set_clip_speed(VideoEditorState& state, std::size_t index, double speed) {
  // `isnormal` turns away zero, NaN, infinities and subnormal numbers at once; the sign needs its
  // own test.
  if (index >= state.segments.size() || !std::isnormal(speed) || speed < 0) return;
  // The whole duration, the clip's start and its old length have to be read before the speed is
  // written, since all of them describe the layout that the other items are still timed against.
  const double duration = editor_output_duration(state);
  if (!std::isfinite(duration)) return;
  double start = 0;
  for (std::size_t i = 0; i < index; ++i) start += output_duration(state.segments[i]);
  Segment& clip = state.segments[index];
  const double old_length = output_duration(clip);
  clip.speed = speed;
  // The 0.01 floor limits the stretch to 100 times the source length. For a clip of source 10 to
  // 20 s going from speed 1 to 2, the new length is 5 s and the delta -5, so a 30 s output becomes
  // 25 s.
  const double new_length = std::max(clip.original_end - clip.original_start, 0.0) / std::max(speed, 0.01);
  const RetimeContext context{.span_start = start,
                              .old_span_end = start + old_length,
                              .old_length = old_length,
                              .new_length = new_length,
                              .delta = new_length - old_length,
                              .new_duration = duration + new_length - old_length};
  // Music tracks are left out: their times stay as they are when a clip changes speed.
  retime_list(state.zoom_segments, context);
  retime_list(state.camera_segments, context);
  retime_list(state.drawing_segments, context);
}

void split_timeline_at(VideoEditorState& state, double x, std::optional<LaneKind> lane) {
  // The map is built before any cut, so the source second belongs to the layout the user clicked
  // on.
  const std::vector<SegmentTimeEntry> table = segment_time_map(state.segments);
  double source = x;
  // Where x maps to no clip, the end of the last table entry is used; with no clips at all, x
  // itself is passed on. Only the clip list needs this conversion, as the other lanes are cut at x
  // directly.
  if (auto inside = output_to_source_time(x, table)) {
    source = *inside;
  } else if (!table.empty()) {
    source = table.back().source_end;
  }
  const auto all = !lane.has_value();
  if (all || lane == LaneKind::Video) (void)split_segments_at(state.segments, source);
  if (all || lane == LaneKind::Zoom) (void)split_zoom_segments_at(state.zoom_segments, x);
  if (all || lane == LaneKind::Camera) (void)split_camera_segments_at(state.camera_segments, x);
  // Each pass cuts one item, and the loops end when the split function finds nothing more to cut
  // at x. With a single lane chosen, the branches below make one call and so one cut.
  if (all) {
    // Drawings and music may overlap: every one that holds x is cut.
    while (split_drawing_segments_at(state.drawing_segments, x)) {
    }
    while (split_music_tracks_at(state.music_tracks, x)) {
    }
  } else if (lane == LaneKind::Drawing) {
    (void)split_drawing_segments_at(state.drawing_segments, x);
  } else if (lane == LaneKind::Music) {
    (void)split_music_tracks_at(state.music_tracks, x);
  }
}

std::optional<TimeRange> lane_drag_range(const VideoEditorState& state, LaneKind lane, double from, double to,
                                         double duration) {
  TimeRange range;
  if (std::fabs(to - from) < 0.1) {
    // A click at 8 s in a 10 s output gives 8 to 10. One at 9.95 s gives 9.95 to 10, which the 0.1
    // s test further down then rejects.
    range = {from, std::isnan(duration) ? from + 3 : std::min(from + 3, duration)};
  } else {
    // Dragging leftwards is allowed, so 5 to 3 becomes the range 3 to 5. The 0.3 s minimum applies
    // to the movement itself, before clamping: in a 10 s output a drag from 9.85 to 11 passes and
    // is kept as 9.85 to 10.
    range = {std::min(from, to), std::max(from, to)};
    if (range.end - range.start < 0.3) return std::nullopt;
  }
  // This has to precede the clamps, since `std::clamp` needs an upper bound that is not below the
  // lower one. It also catches NaN positions, which slip through the comparisons above.
  if (!std::isfinite(duration) || duration <= 0 || !std::isfinite(range.start) || !std::isfinite(range.end))
    return std::nullopt;
  range.start = std::clamp(range.start, 0.0, duration);
  range.end = std::clamp(range.end, 0.0, duration);
  if (range.end - range.start < 0.1) return std::nullopt;
  // Zoom and camera ranges must not overlap their own kind; drawing ranges are not tested because
  // drawings may overlap.
  if (lane == LaneKind::Zoom && !zoom_range_is_free(state.zoom_segments, range.start, range.end))
    return std::nullopt;
  if (lane == LaneKind::Camera && !camera_range_is_free(state.camera_segments, range.start, range.end))
    return std::nullopt;
  if (!lane_creates_items(lane)) return std::nullopt;
  return range;
}

void add_lane_item(VideoEditorState& state, LaneKind lane, std::string id, TimeRange range,
                   std::optional<std::pair<double, double>> frame_size) {
  // Items are appended in order of creation, so these lists are not necessarily sorted by time.
  switch (lane) {
    case LaneKind::Zoom: {
      ZoomSegment zoom;
      zoom.id = std::move(id);
      zoom.start_time = range.start;
      zoom.end_time = range.end;
      zoom.zoom_level = 1.5;
      state.zoom_segments.push_back(std::move(zoom));
      break;
    }
    case LaneKind::Camera:
      state.camera_segments.push_back(
          {.id = std::move(id), .start_time = range.start, .end_time = range.end});
      break;
    case LaneKind::Drawing: {
      const auto [w, h] = frame_size.value_or(std::pair{0.0, 0.0});
      state.drawing_segments.push_back({.id = std::move(id),
                                        .start_time = range.start,
                                        .end_time = range.end,
                                        .canvas_width = w,
                                        .canvas_height = h,
                                        .annotations = {}});
      break;
    }
    case LaneKind::Video:
    case LaneKind::Music:
      break;
  }
}

void apply_clip_drag(VideoEditorState& state, const VideoEditorState& snapshot, const ClipDrag& drag,
                     double pointer) {
  // Taking off the offset turns the pointer into the wanted time of the dragged edge or start. If
  // the press was at 12.4 s on an item starting at 12, the offset is 0.4, and a pointer at 15.4 s
  // asks for a start of 15.
  const double r = pointer - drag.offset;
  if (!std::isfinite(r)) return;
  if (drag.lane == LaneKind::Video) {
    if (drag.mode == ClipDragMode::Move) return;
    // Each step starts again from the clips at the press, so the result depends on the current
    // pointer alone and not on the path it took.
    state.segments = snapshot.segments;
    set_segment_edge_from_output_time(
        state.segments, drag.id, r,
        drag.mode == ClipDragMode::TrimStart ? SegmentEdge::Start : SegmentEdge::End);
    // The other lists follow the clip from where they stood at the press, not from the last step.
    state.zoom_segments = snapshot.zoom_segments;
    state.camera_segments = snapshot.camera_segments;
    state.drawing_segments = snapshot.drawing_segments;
    // The lists are clamped only if the trim really changed the length. When the edge returns to
    // where it was, the items restored from the snapshot come back whole, even if an earlier step
    // had shortened them.
    const double duration = editor_output_duration(state);
    if (duration != editor_output_duration(snapshot)) clamp_segments_to_duration(state, duration);
    return;
  }
  const double s = editor_output_duration(state);
  // Unlike a video trim, this works on the current state: a step that the range setter refuses
  // leaves the item where the last accepted step put it. Start and end are copied out before the
  // setter gets to change the list.
  const auto step = [&](auto& list, auto set_range) {
    const auto* item = find_id(list, drag.id);
    if (item == nullptr) return;
    double start = item->start_time, end = item->end_time;
    switch (drag.mode) {
      case ClipDragMode::Move: {
        const double length = end - start;
        // The length is kept and the start is held so that the item ends inside the output: a 3 s
        // item asked to start at 8.5 in a 10 s output lands at 7 to 10. An item longer than the
        // output starts at 0.
        start = std::clamp(r, 0.0, std::max(s - length, 0.0));
        end = start + length;
        break;
      }
      case ClipDragMode::TrimStart:
        start = r;
        break;
      case ClipDragMode::TrimEnd:
        end = r;
        break;
    }
    // Trimmed edges arrive here unclamped, so the limits on them are left to the setter.
    set_range(list, drag.id, start, end, s);
  };
  switch (drag.lane) {
    case LaneKind::Zoom:
      step(state.zoom_segments, set_zoom_segment_range);
      break;
    case LaneKind::Camera:
      step(state.camera_segments, set_camera_segment_range);
      break;
    case LaneKind::Drawing:
      step(state.drawing_segments, set_drawing_segment_range);
      break;
    case LaneKind::Music:
      step(state.music_tracks, set_music_track_range);
      break;
    case LaneKind::Video:
      break;
  }
}

std::size_t reorder_target(const VideoEditorState& state, std::string_view id, double pointer) {
  std::vector<double> lengths;
  lengths.reserve(state.segments.size());
  for (const Segment& segment : state.segments) lengths.push_back(output_duration(segment));
  const std::vector<double> offsets = cumulative_offsets(lengths);
  auto found = std::ranges::find(state.segments, id, &Segment::id);
  // An id that no clip has counts as the first clip.
  const std::size_t j =
      found != state.segments.end() ? static_cast<std::size_t>(found - state.segments.begin()) : 0;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The pointer is compared with the middle of each clip, and the first middle to its right
    // decides the place.
    if (pointer < offsets[i] + lengths[i] * 0.5) {
      if (i == j) return j;
      // The result is an index after the dragged clip is taken out, as `move_clip` expects, so
      // places to its right move down by one. With three 4 s clips the middles are 2, 6 and 10:
      // the first clip dragged to 7 s stops at i = 2 and gets 1, the last clip dragged to 3 s gets
      // 1 as well. In the subtraction i is above j, so it cannot wrap below zero.
      return j >= i ? i : i - 1;
    }
  }
  return lengths.empty() ? 0 : lengths.size() - 1;
}

void set_zoom_level(VideoEditorState& state, std::string_view id, double level) {
  auto it = std::ranges::find(state.zoom_segments, id, &ZoomSegment::id);
  if (it != state.zoom_segments.end()) it->zoom_level = level;
}

void apply_zoom_level_to_all(VideoEditorState& state, std::string_view id) {
  const ZoomSegment* source = find_id(state.zoom_segments, id);
  if (source == nullptr) return;
  // Copied first, because the loop also writes to the segment that `source` points at.
  const double level = source->zoom_level;
  for (ZoomSegment& segment : state.zoom_segments) segment.zoom_level = level;
}

// The id has to name an existing segment: if none matches, the whole list is emptied.
void delete_other_zoom_segments(VideoEditorState& state, std::string_view id) {
  std::erase_if(state.zoom_segments, [&](const ZoomSegment& segment) { return segment.id != id; });
}

void set_music_group_speed(VideoEditorState& state, std::string_view group_key, double speed) {
  // Only the speed is written; the start and end times of the tracks stay as they are.
  for (MusicTrack& track : state.music_tracks) {
    if (track.group_key() == group_key) track.speed = speed;
  }
}

void remove_music_group(VideoEditorState& state, std::string_view group_key) {
  std::erase_if(state.music_tracks, [&](const MusicTrack& track) { return track.group_key() == group_key; });
}

}  // namespace kestrova
