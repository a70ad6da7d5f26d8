/*
 * Builds timeline items from just an id and a time range, so a test states only what it depends
 * on.
 */
#pragma once
// Timeline items for the tests and benchmarks, every other member at its default.

#include <string>

#include "app/video/project/editor_state.h"

namespace kestrova::test {

// Works for a default-constructible `T` with `id`, `start_time` and `end_time` members; the
// wrappers below fix the type.
template <class T>
T timed(std::string id, double start, double end) {
  T item;
  item.id = std::move(id);
  item.start_time = start;
  item.end_time = end;
  return item;
}

inline ZoomSegment zoom(std::string id, double start, double end) {
  return timed<ZoomSegment>(std::move(id), start, end);
}
inline DrawingSegment drawing(std::string id, double start, double end) {
  return timed<DrawingSegment>(std::move(id), start, end);
}
inline MusicTrack music(std::string id, double start, double end) {
  return timed<MusicTrack>(std::move(id), start, end);
}

// `Segment` keeps its range in `original_start` and `original_end`, so it can't go through
// `timed`.
inline Segment clip(std::string id, double start, double end) {
  Segment s;
  s.id = std::move(id);
  s.original_start = start;
  s.original_end = end;
  return s;
}

}  // namespace kestrova::test
