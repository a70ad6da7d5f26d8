/*
 * Converts between source seconds and output seconds. A table built from the segments in list
 * order answers which source second plays at an output time, and the edge setter goes the same way
 * for one named segment. The table holds copies, so it must be built again after the segments
 * change.
 */
#include "app/video/timeline_map.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
namespace {

double rate_of(const Segment& s) {
  return s.speed ? std::fmax(*s.speed, 0.01) : 1.0;
}

}  // namespace

std::vector<SegmentTimeEntry> segment_time_map(const std::vector<Segment>& segments) {
  std::vector<SegmentTimeEntry> table;
  table.reserve(segments.size());
  double clock = 0;
  for (const Segment& s : segments) {
    table.push_back({s.original_start, s.original_end, clock, s.speed.value_or(1.0)});
    clock += (s.original_end - s.original_start) / rate_of(s);
  }
  return table;
}

std::optional<double> output_to_source_time(double t, const std::vector<SegmentTimeEntry>& table) {
  for (const SegmentTimeEntry& e : table) {
    // Ends are exclusive, so a time on a cut belongs to the later segment.
    if (t < e.output_start) continue;
    const double speed = e.speed == 0 ? 1.0 : e.speed;
    if (t < e.output_start + (e.source_end - e.source_start) / speed)
      return e.source_start + (t - e.output_start) * speed;
  }
  return std::nullopt;
}

double output_duration(const Segment& segment) {
  return std::fmax(segment.original_end - segment.original_start, 0.0) / rate_of(segment);
}

double timeline_duration(const std::vector<Segment>& segments, double source_length) {
  if (segments.empty()) return source_length > 0 ? source_length : 0;
  double total = 0;
  for (const Segment& s : segments) total += output_duration(s);
  return total;
}

void set_segment_edge_from_output_time(std::vector<Segment>& segments, std::string_view id, double t,
                                       SegmentEdge edge) {
  auto it = std::ranges::find(segments, id, &Segment::id);
  if (it == segments.end()) return;
  double before = 0;
  for (auto s = segments.begin(); s != it; ++s) before += output_duration(*s);
  // With 5 output seconds before it, a segment starting at source 10 with speed 2 maps output 8 to
  // (8 - 5) * 2 + 10 = 16.
  const double source = (t - before) * rate_of(*it) + it->original_start;
  if (edge == SegmentEdge::Start) {
    // The bound applied last wins: the trim limit for a start, the half second for an end.
    it->original_start = std::fmax(std::fmin(source, it->original_end - 0.5), it->trim_min_start);
  } else {
    it->original_end = std::fmax(std::fmin(source, it->trim_max_end), it->original_start + 0.5);
  }
}

}  // namespace kestrova
