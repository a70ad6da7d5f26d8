/*
 * Splits, retimes and places the timed items of an edit. The public functions are thin wrappers
 * over templates, and Range tells those templates which two fields hold a kind's times and how
 * short a part may get. A split shortens the found item, lets a per-kind callback settle the other
 * fields, then inserts a renamed copy right after it. Retiming works on one item at a time and
 * leaves removal to the caller.
 */
#include "app/video/timeline_edit.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include <fmt/format.h>

#include "common/numeric/saturating_cast.h"

namespace kestrova {
namespace {

// Where each kind keeps its range, and the least a part keeps after a split or a retime.
template <class T>
struct Range {
  static constexpr double T::*start = &T::start_time;
  static constexpr double T::*end = &T::end_time;
  static constexpr double min = 0.1;
};
template <>
struct Range<Segment> {
  static constexpr double Segment::*start = &Segment::original_start;
  static constexpr double Segment::*end = &Segment::original_end;
  static constexpr double min = 0.1;
};
template <>
struct Range<DrawingSegment> {
  static constexpr double DrawingSegment::*start = &DrawingSegment::start_time;
  static constexpr double DrawingSegment::*end = &DrawingSegment::end_time;
  static constexpr double min = 0.3;
};

template <class T>
bool id_taken(const std::vector<T>& items, std::string_view id) {
  return std::ranges::find(items, id, &T::id) != items.end();
}

// With id "a" and a cut at 2.5 the name is "a-2500", then "a-2500-1" if that is taken. The loop
// ends because a finite list can't hold every numbered name.
template <class T>
std::string unique_split_id(const std::vector<T>& items, const std::string& id, double x) {
  const std::string base = fmt::format("{}-{}", id, saturating_cast<std::int64_t>(std::round(x * 1000)));
  if (!id_taken(items, base)) return base;
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!id_taken(items, candidate)) return candidate;
  }
}

// `adjust(kept, piece, x)` sets what else differs between the two halves.
template <class T, class Adjust>
bool split_at(std::vector<T>& items, double x, Adjust adjust) {
  using R = Range<T>;
  // In a list with overlapping items, the first one in list order that leaves enough on both sides
  // is cut, and the rest stay whole.
  auto it = std::ranges::find_if(items, [&](const T& item) {
    const double a = item.*R::start, b = item.*R::end;
    return b - x >= R::min && x - a >= R::min && a < x && x < b;
  });
  if (it == items.end()) return false;
  // Copied before the end moves, so the piece keeps the old end: 2..6 cut at 3.5 becomes 2..3.5
  // and 3.5..6.
  T piece = *it;
  piece.*R::start = x;
  (*it).*R::end = x;
  // Runs once both ranges are final, which the music callback relies on when it measures the
  // lengths cut off.
  adjust(*it, piece, x);
  piece.id = unique_split_id(items, it->id, x);
  // Inserting can move the vector's storage and invalidates `it`, so nothing may use `it` after
  // this.
  items.insert(std::next(it), std::move(piece));
  return true;
}

constexpr auto kNothingElse = [](auto&, auto&, double) {};

// Expects a consistent context: `old_span_end` is `span_start` plus `old_length`, and `delta` is
// the difference of the lengths. Shifting and scaling then agree at the old span end, and an
// item's edges don't jump there.
template <class T>
bool retime_item(const RetimeContext& c, T& item) {
  double a = item.start_time, b = item.end_time;
  if (a >= c.old_span_end) {
    a += c.delta;
    b += c.delta;
  } else if (c.old_length > 0 && b > c.span_start) {
    const double scale = c.new_length / c.old_length;
    if (a >= c.span_start) a = (std::fmin(a, c.old_span_end) - c.span_start) * scale + c.span_start;
    b = b > c.old_span_end ? b + c.delta : (std::fmax(b, c.span_start) - c.span_start) * scale + c.span_start;
  }
  b = std::fmin(b, c.new_duration);
  // Checked before the item is written, so a refused item still has its old times.
  if (b - a < Range<T>::min || a >= c.new_duration) return false;
  item.start_time = a;
  item.end_time = b;
  return true;
}

}  // namespace

bool split_segments_at(std::vector<Segment>& segments, double x) {
  return split_at(segments, x, [](Segment& kept, Segment& piece, double at) {
    // The shared edge becomes a trim limit for both halves, so neither can be stretched over the
    // other's source material.
    kept.trim_max_end = at;
    piece.trim_min_start = at;
  });
}

bool split_zoom_segments_at(std::vector<ZoomSegment>& segments, double x) {
  return split_at(segments, x, kNothingElse);
}

bool split_camera_segments_at(std::vector<CameraSegment>& segments, double x) {
  return split_at(segments, x, kNothingElse);
}

bool split_drawing_segments_at(std::vector<DrawingSegment>& segments, double x) {
  return split_at(segments, x, kNothingElse);
}

bool split_music_tracks_at(std::vector<MusicTrack>& tracks, double x) {
  return split_at(tracks, x, [](MusicTrack& kept, MusicTrack& piece, double at) {
    // `kept` still starts where the track started, `piece` still ends where it ended.
    kept.trim_end += (piece.end_time - at) * kept.speed;
    // Timeline seconds times speed give audio seconds. A track at 10..20 with speed 2, cut at 14,
    // adds 12 to the first half's end trim and 8 to the second half's start trim.
    piece.trim_start += (at - kept.start_time) * kept.speed;
    // A track read without a group id is its own group: both halves take its id as the group.
    kept.group_id = kept.group_key();
    piece.group_id = kept.group_id;
  });
}

bool segment_id_taken(const std::vector<Segment>& segments, std::string_view id) {
  return id_taken(segments, id);
}
bool zoom_segment_id_taken(const std::vector<ZoomSegment>& segments, std::string_view id) {
  return id_taken(segments, id);
}
bool camera_segment_id_taken(const std::vector<CameraSegment>& segments, std::string_view id) {
  return id_taken(segments, id);
}
bool drawing_segment_id_taken(const std::vector<DrawingSegment>& segments, std::string_view id) {
  return id_taken(segments, id);
}
bool music_track_id_taken(const std::vector<MusicTrack>& tracks, std::string_view id) {
  return id_taken(tracks, id);
}

bool retime(const RetimeContext& context, ZoomSegment& segment) {
  return retime_item(context, segment);
}
bool retime(const RetimeContext& context, CameraSegment& segment) {
  return retime_item(context, segment);
}
bool retime(const RetimeContext& context, DrawingSegment& segment) {
  return retime_item(context, segment);
}

// Durations 2, 3, 4 give 0, 2, 5; the total 9 is not in the result, and an empty input gives an
// empty list.
std::vector<double> cumulative_offsets(std::span<const double> durations) {
  std::vector<double> offsets;
  offsets.reserve(durations.size());
  double sum = 0;
  for (double d : durations) {
    offsets.push_back(sum);
    sum += d;
  }
  return offsets;
}

}  // namespace kestrova
