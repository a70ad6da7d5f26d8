/*
 * Turns the project state into the lanes and clips of the timeline strip and works out their place
 * in pixels. build_timeline_lanes starts each lane and clip from a table of looks by kind, then
 * replaces parts of the look for drawings and music. clip_span and cut_mark_times read finished
 * lanes and take neighbouring items as neighbours in time, so they depend on the item order. The
 * ruler needs only a duration and a scale. Nothing is kept between calls.
 */
#include "app/windows/video_editor/timeline_lanes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "app/theme/formatters.h"
#include "app/video/timeline_map.h"
#include "app/windows/video_editor/timeline_helpers.h"

namespace kestrova {
namespace {

struct KindLook {
  std::string_view name, icon, hint, fill, border;
};

// The rows follow the numbers of LaneKind, because look() uses the kind as the index. A new kind
// needs its row at the same position.
constexpr std::array<KindLook, 5> kKinds = {{
    {"video", "film", "", "#d97706", "#b45309"},
    {"zoom", "zoom-in", "Click or drag to add zoom", "#818cf8", "#4f46e5"},
    {"camera", "camera", "Drag to show camera", "#f472b6", "#be185d"},
    {"drawing", "pen-line", "", "#2dd4bf", "#0f766e"},
    {"music", "volume-2", "", "#c084fc", "#7e22ce"},
}};

const KindLook& look(LaneKind kind) {
  return kKinds[static_cast<std::size_t>(kind)];
}

struct DrawingLook {
  std::string_view kind, label, icon, fill, border;
};

// The last row is also the fallback in drawing_look, so "pen" has to stay at the end.
constexpr std::array<DrawingLook, 9> kDrawingLooks = {{
    {"highlight", "Highlight", "highlighter", "#facc15", "#a16207"},
    {"rectangle", "Rectangle", "square", "#38bdf8", "#0369a1"},
    {"circle", "Circle", "circle", "#22d3ee", "#0e7490"},
    {"line", "Line", "minus", "#a3e635", "#4d7c0f"},
    {"arrow", "Arrow", "arrow-up-right", "#34d399", "#047857"},
    {"text", "Text", "type", "#f472b6", "#be185d"},
    {"number", "Number", "hash", "#fb923c", "#c2410c"},
    {"redact", "Redact", "eraser", "#fb7185", "#9f1239"},
    {"pen", "Pen", "pen-line", "#2dd4bf", "#0f766e"},
}};

// The first annotation alone decides the look. No annotations, a first one that is not an object,
// or a type that is missing or not a string count as "pen"; an unknown type falls back to the last
// row. `kind` may point into the segment's JSON, but the result refers to the constant table.
const DrawingLook& drawing_look(const DrawingSegment& segment) {
  std::string_view kind = "pen";
  if (!segment.annotations.empty() && segment.annotations.front().is_object()) {
    auto type = segment.annotations.front().find("type");
    if (type != segment.annotations.front().end() && type->is_string())
      kind = type->get_ref<const std::string&>();
  }
  auto it = std::ranges::find(kDrawingLooks, kind, &DrawingLook::kind);
  return it != kDrawingLooks.end() ? *it : kDrawingLooks.back();
}

std::string_view music_source_icon(std::string_view source) {
  if (source == "system") return "volume-2";
  if (source == "mic") return "mic";
  return "music";
}

// Compares with a tolerance of one epsilon, so a speed that is 1 apart from rounding gets no
// badge.
std::optional<std::string> speed_badge(double speed) {
  if (std::fabs(speed - 1) <= std::numeric_limits<double>::epsilon()) return std::nullopt;
  return format_zoom_factor(speed);
}

TimelineLane new_lane(LaneKind kind) {
  TimelineLane lane;
  lane.kind = kind;
  lane.id = std::string(look(kind).name);
  lane.icon = look(kind).icon;
  lane.hint = look(kind).hint;
  return lane;
}

TimelineClip new_clip(LaneKind kind, std::string id, double start, double duration,
                      const LaneOptions& options) {
  TimelineClip clip;
  // Compared before `id` is moved from on the next line.
  clip.selected = options.selection && *options.selection == id;
  clip.id = std::move(id);
  clip.icon = look(kind).icon;
  clip.fill = look(kind).fill;
  clip.border = look(kind).border;
  clip.start = start;
  // An item that ends before it starts becomes a clip of length 0.
  clip.duration = std::max(duration, 0.0);
  return clip;
}

}  // namespace

std::string_view lane_name(LaneKind kind) {
  return look(kind).name;
}

LaneColors lane_colors(LaneKind kind) {
  return {look(kind).fill, look(kind).border};
}

bool lane_creates_items(LaneKind kind) {
  return kind == LaneKind::Zoom || kind == LaneKind::Camera || kind == LaneKind::Drawing;
}

std::vector<TimelineLane> build_timeline_lanes(const VideoEditorState& state, const LaneOptions& options) {
  std::vector<TimelineLane> lanes;
  TimelineLane video = new_lane(LaneKind::Video);
  // Video segments are laid end to end, so each start is the sum of the output lengths before it:
  // lengths 4 and 6 start at 0 and 4. The other lanes use the start times stored in their items.
  double start = 0;
  for (const Segment& segment : state.segments) {
    const double length = output_duration(segment);
    TimelineClip clip = new_clip(LaneKind::Video, segment.id, start, length, options);
    clip.label = format_duration_short(length);
    // A segment without a speed counts as speed 1 and so has no badge.
    clip.badge = speed_badge(segment.speed.value_or(1));
    video.items.push_back(std::move(clip));
    start += length;
  }
  lanes.push_back(std::move(video));

  TimelineLane zoom = new_lane(LaneKind::Zoom);
  for (const ZoomSegment& segment : state.zoom_segments) {
    TimelineClip clip = new_clip(LaneKind::Zoom, segment.id, segment.start_time,
                                 segment.end_time - segment.start_time, options);
    clip.zoom_level = segment.zoom_level;
    clip.label = format_zoom_factor_short(segment.zoom_level);
    zoom.items.push_back(std::move(clip));
  }
  lanes.push_back(std::move(zoom));

  // Without a camera video the lane is left out even if the state still has camera segments.
  if (options.camera_video) {
    TimelineLane camera = new_lane(LaneKind::Camera);
    for (const CameraSegment& segment : state.camera_segments) {
      TimelineClip clip = new_clip(LaneKind::Camera, segment.id, segment.start_time,
                                   segment.end_time - segment.start_time, options);
      clip.label = "Camera";
      camera.items.push_back(std::move(clip));
    }
    lanes.push_back(std::move(camera));
  }

  // This placeholder keeps the plain id "drawing" and the general icon, and gives the user a lane
  // to drag a first drawing on.
  if (state.drawing_segments.empty()) lanes.push_back(new_lane(LaneKind::Drawing));
  for (const DrawingSegment& segment : state.drawing_segments) {
    TimelineLane lane = new_lane(LaneKind::Drawing);
    lane.id = fmt::format("drawing-{}", segment.id);
    const DrawingLook& kind = drawing_look(segment);
    TimelineClip clip = new_clip(LaneKind::Drawing, segment.id, segment.start_time,
                                 segment.end_time - segment.start_time, options);
    clip.label = std::string(kind.label);
    clip.icon = kind.icon;
    clip.fill = kind.fill;
    clip.border = kind.border;
    lane.icon = kind.icon;
    lane.items.push_back(std::move(clip));
    lanes.push_back(std::move(lane));
  }

  // Kept as an index because push_back can invalidate iterators. The search for a group starts
  // here since the lanes before it have an empty group_key, which would match a track whose key is
  // empty.
  const std::size_t first_music = lanes.size();
  for (const MusicTrack& track : state.music_tracks) {
    // Skipped before any lane is made, so a group whose tracks are all skipped does not appear.
    if (!track.enabled || (track.source == "system" && !options.system_audio)) continue;
    auto lane = std::find_if(lanes.begin() + static_cast<std::ptrdiff_t>(first_music), lanes.end(),
                             [&](const TimelineLane& l) { return l.group_key == track.group_key(); });
    if (lane == lanes.end()) {
      TimelineLane group = new_lane(LaneKind::Music);
      group.id = fmt::format("music-{}", track.group_key());
      group.icon = music_source_icon(track.source);
      group.group_key = track.group_key();
      // Speed, icon and whether the group can be removed come from its first track shown; later
      // tracks only add clips.
      group.group_speed = track.speed;
      group.group_removable = track.source == "music";
      lanes.push_back(std::move(group));
      // push_back may have moved the lanes, so the iterator is taken anew.
      lane = lanes.end() - 1;
    }
    TimelineClip clip =
        new_clip(LaneKind::Music, track.id, track.start_time, track.end_time - track.start_time, options);
    clip.label = track.name;
    clip.detail = format_duration_short(track.end_time - track.start_time);
    clip.icon = music_source_icon(track.source);
    clip.badge = speed_badge(track.speed);
    lane->items.push_back(std::move(clip));
  }
  return lanes;
}

// `index` has to be within the lane's items. The gap is cut from the left end, so the right edge
// stays in place: clips 0 to 4 s and 4 to 10 s at 50 pixels per second put the second at 202 with
// width 298, still ending at 500.
ClipSpan clip_span(const TimelineLane& lane, std::size_t index, double pixels_per_second) {
  const TimelineClip& clip = lane.items[index];
  const double width = clip.duration * pixels_per_second;
  double gap = 0;
  // A clip of 2 pixels or less gets no gap, as nothing would be left of it.
  if (width > 2 && index > 0) {
    const TimelineClip& before = lane.items[index - 1];
    if (std::fabs(clip.start - (before.start + before.duration)) <= 0.01) gap = 2;
  }
  return {.left = clip.start * pixels_per_second + gap, .width = std::max(width - gap, 2.0)};
}

double clip_handle_width(double duration, double pixels_per_second) {
  // From 2 s on, 0.3 s is the smaller term. A 1 s clip gives 0.15 s: 7.5 pixels at 50 per second,
  // and 15 cut to 12 at 100.
  return std::clamp(std::min(duration * 0.15, 0.3) * pixels_per_second, 1.0, 12.0);
}

double ruler_tick_interval(double pixels_per_second) {
  // The seconds that 60 pixels cover. At 100 pixels per second that is 0.6, so the step is 1; at
  // 10 it is 6, so the step is 10.
  const double span = 60 / std::max(pixels_per_second, 0.01);
  for (double step : {0.1, 0.25, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0}) {
    if (step >= span) return step;
  }
  return 60;
}

std::vector<double> ruler_ticks(double duration, double pixels_per_second) {
  std::vector<double> ticks;
  // The negated test also turns away NaN, and an infinite duration has no tick count.
  if (!(duration > 0) || !std::isfinite(duration)) return ticks;
  const double interval = ruler_tick_interval(pixels_per_second);
  // 2.5 s at a step of 1 gives count 2 and the ticks 0, 1 and 2; the one at 0 is the extra one
  // reserved.
  const auto count = static_cast<std::size_t>(std::floor(duration / interval));
  ticks.reserve(count + 1);
  // Multiplies instead of adding the step up, so rounding errors do not build up along the ruler.
  for (std::size_t k = 0; k <= count; ++k) ticks.push_back(static_cast<double>(k) * interval);
  return ticks;
}

std::vector<double> cut_mark_times(const TimelineLane& video_lane) {
  std::vector<double> marks;
  // Written as i + 1 < size because size - 1 would wrap around for an empty lane.
  for (std::size_t i = 0; i + 1 < video_lane.items.size(); ++i)
    marks.push_back(video_lane.items[i].start + video_lane.items[i].duration);
  return marks;
}

}  // namespace kestrova
