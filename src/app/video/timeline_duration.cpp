/*
 * Adds up how long the segments play at their speeds: 10 source seconds at speed 2 count as 5.
 */
#include "app/video/timeline_duration.h"

#include <algorithm>

namespace kestrova {

double timeline_duration(const std::vector<Segment>& segments, double source_length) {
  if (segments.empty()) return source_length > 0 ? source_length : 0;
  double total = 0;
  for (const Segment& s : segments) {
    // The floor keeps a speed of 0 from dividing by zero.
    const double rate = s.speed ? std::max(*s.speed, 0.01) : 1.0;
    total += std::max(s.original_end - s.original_start, 0.0) / rate;
  }
  return total;
}

}  // namespace kestrova
