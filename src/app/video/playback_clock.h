#pragma once
// The video editor's playback clock: where playback last started and when.
//
// Plain values; any thread.

#include <chrono>

namespace kestrova {

struct PlaybackClock {
  double start_position = 0;  // seconds of output time
  std::chrono::steady_clock::time_point start_instant;
};

// The start position plus the seconds from the start instant to `now`; a `now` before the start adds
// nothing.
[[nodiscard]] double playback_position_secs(const PlaybackClock& clock,
                                            std::chrono::steady_clock::time_point now);

}  // namespace kestrova
