/*
 * Adds the time since the clock started to its start position, split into whole seconds and
 * nanoseconds: 2.5 s after a start at 10 gives 10 + 2 + 0.5.
 */
#include "app/video/playback_clock.h"

namespace kestrova {

double playback_position_secs(const PlaybackClock& clock, std::chrono::steady_clock::time_point now) {
  if (now <= clock.start_instant) return clock.start_position;
  const auto elapsed = now - clock.start_instant;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed - seconds);
  return clock.start_position + static_cast<double>(seconds.count()) +
         static_cast<double>(nanos.count()) / 1e9;
}

}  // namespace kestrova
