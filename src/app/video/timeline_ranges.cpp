/*
 * Keeps timeline items inside the output and, where a kind demands it, apart from each other. One
 * group of functions cuts or drops items when the output gets shorter; another places a single
 * item at a requested range, clamped first and then tested for overlap. The public functions only
 * pick the minimum length or the overlap rule for their kind. Two small predicates classify zoom
 * items and check clips.
 */
#include "app/video/timeline_ranges.h"

#include <algorithm>
#include <cmath>

#include "app/video/auto_zoom.h"

namespace kestrova {
namespace {

constexpr double kMinZoomOrCamera = 0.1;
constexpr double kMinDrawing = 0.3;
// Applies to each kind whose range is set by id, so a zoom or camera item can be cut to 0.1 s but
// not set that short.
constexpr double kMinMoved = 0.3;

template <class T>
bool range_is_free(const std::vector<T>& items, double start, double end,
                   std::optional<std::string_view> ignore) {
  return std::ranges::none_of(items, [&](const T& item) {
    if (ignore && item.id == *ignore) return false;
    // Strict on both sides, so items may touch: 2..4 is free beside 4..6.
    return start < item.end_time && end > item.start_time;
  });
}

// Writes the new end only on success; on false the item is unchanged and the caller decides
// whether to drop it.
template <class T>
bool clamp_item(double limit, double min_length, T& item) {
  const double end = std::fmin(item.end_time, limit);
  if (end - item.start_time < min_length || limit <= item.start_time) return false;
  item.end_time = end;
  return true;
}

template <class T>
bool clamp_list(std::vector<T>& items, double limit, double min_length) {
  // If nothing reaches past the limit the list is left alone, even items below the minimum length.
  // Once one item does, the minimum is applied to the whole list, so a too short item well inside
  // the limit goes as well.
  const bool crosses = std::ranges::any_of(
      items, [&](const T& item) { return item.start_time >= limit || item.end_time > limit; });
  if (!crosses) return false;
  std::erase_if(items, [&](T& item) { return !clamp_item(limit, min_length, item); });
  return true;
}

enum class Overlap : unsigned char { Allowed, Refused };

template <class T>
void set_range(std::vector<T>& items, std::string_view id, double start, double end, double duration,
               Overlap overlap) {
  auto it = std::ranges::find(items, id, &T::id);
  if (it == items.end()) return;
  // Clamps written with fmin and fmax: the upper bound is never below the lower one.
  start = std::fmin(std::fmax(start, 0.0), std::fmax(duration - kMinMoved, 0.0));
  // The end is clamped against the start already corrected above. With a duration of 10, a request
  // for 9.9..12 becomes 9.7..10. If the duration is under 0.3 the minimum length wins, and the
  // item runs past the output's end.
  end = std::fmin(std::fmax(end, start + kMinMoved), std::fmax(duration, start + kMinMoved));
  // The item's own id is left out of the test, or a small move would collide with its old place. A
  // refused move leaves the old range as it was.
  if (overlap == Overlap::Refused && !range_is_free(items, start, end, id)) return;
  it->start_time = start;
  it->end_time = end;
}

}  // namespace

bool zoom_range_is_free(const std::vector<ZoomSegment>& segments, double start, double end,
                        std::optional<std::string_view> ignore) {
  return range_is_free(segments, start, end, ignore);
}

bool camera_range_is_free(const std::vector<CameraSegment>& segments, double start, double end,
                          std::optional<std::string_view> ignore) {
  return range_is_free(segments, start, end, ignore);
}

bool clamp_zoom_segment(double limit, ZoomSegment& segment) {
  return clamp_item(limit, kMinZoomOrCamera, segment);
}

bool clamp_camera_segment(double limit, CameraSegment& segment) {
  return clamp_item(limit, kMinZoomOrCamera, segment);
}

bool clamp_drawing_segment(double limit, DrawingSegment& segment) {
  return clamp_item(limit, kMinDrawing, segment);
}

bool clamp_camera_segments(std::vector<CameraSegment>& segments, double limit) {
  return clamp_list(segments, limit, kMinZoomOrCamera);
}

void clamp_segments_to_duration(VideoEditorState& state, double duration) {
  // Without this check a duration of 0 would drop every item that starts at 0 or later.
  if (!std::isfinite(duration) || duration <= 0) return;
  clamp_list(state.zoom_segments, duration, kMinZoomOrCamera);
  clamp_list(state.camera_segments, duration, kMinZoomOrCamera);
  clamp_list(state.drawing_segments, duration, kMinDrawing);
}

void set_zoom_segment_range(std::vector<ZoomSegment>& segments, std::string_view id, double start, double end,
                            double duration) {
  set_range(segments, id, start, end, duration, Overlap::Refused);
}

void set_camera_segment_range(std::vector<CameraSegment>& segments, std::string_view id, double start,
                              double end, double duration) {
  set_range(segments, id, start, end, duration, Overlap::Refused);
}

void set_drawing_segment_range(std::vector<DrawingSegment>& segments, std::string_view id, double start,
                               double end, double duration) {
  set_range(segments, id, start, end, duration, Overlap::Allowed);
}

void set_music_track_range(std::vector<MusicTrack>& tracks, std::string_view id, double start, double end,
                           double duration) {
  set_range(tracks, id, start, end, duration, Overlap::Allowed);
}

// Rests on the id alone. A split puts its suffix after the old id, so both halves of an automatic
// zoom still count as automatic.
bool is_manual_zoom_segment(const ZoomSegment& segment) {
  return !segment.id.starts_with(kAutoZoomIdPrefix);
}

// A clip may end exactly at the source's end, but an empty one is refused. A NaN `source_duration`
// fails the last comparison, so no clip is valid then.
bool is_valid_clip(const Segment& clip, double source_duration) {
  return std::isfinite(clip.original_start) && std::isfinite(clip.original_end) && clip.original_start >= 0 &&
         clip.original_end > clip.original_start && clip.original_end <= source_duration;
}

}  // namespace kestrova
