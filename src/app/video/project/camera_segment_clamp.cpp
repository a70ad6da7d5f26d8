/*
 * Trims camera segments to a video's length, touching nothing unless one reaches past it.
 */
#include "app/video/project/camera_segment_clamp.h"

#include <algorithm>

namespace kestrova {

bool clamp_camera_segments(std::vector<CameraSegment>& segments, double output_length) {
  const bool outside = std::ranges::any_of(segments, [&](const CameraSegment& s) {
    return s.start_time >= output_length || s.end_time > output_length;
  });
  if (!outside) return false;
  std::erase_if(segments, [&](CameraSegment& s) {
    // Cut before measuring: with length 10, a segment from 9.95 to 12 keeps 0.05 s and goes.
    s.end_time = std::min(s.end_time, output_length);
    return !(output_length > s.start_time) || s.end_time - s.start_time < 0.1;
  });
  return true;
}

}  // namespace kestrova
