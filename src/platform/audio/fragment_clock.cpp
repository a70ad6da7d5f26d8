#include "platform/audio/fragment_clock.h"

#include <cstdlib>

namespace kestrova::platform {
namespace {

// Each measurement weighs 1/32: with 50 ms fragments the smoothing spans about 1.6 s, long enough to
// average jitter of a few milliseconds down to a fraction of one, short enough to follow any drift.
constexpr double kWeight = 1.0 / 32;

}  // namespace

std::int64_t FragmentClock::counted() const {
  // From the origin on every call: no rounding error piles up over the fragments.
  return *origin_ + static_cast<std::int64_t>(static_cast<__int128>(counted_frames_) * 10'000'000 / rate_);
}

void FragmentClock::restart(std::int64_t at) {
  origin_ = at;
  counted_frames_ = 0;
  error_ = 0;
}

std::int64_t FragmentClock::place(std::int64_t measured, std::uint64_t frames, bool discontinuity) {
  if (!origin_ || discontinuity) {
    restart(measured);
  } else {
    const std::int64_t difference = measured - counted();
    if (std::llabs(difference) > kJump) {
      restart(measured);
    } else {
      error_ += (static_cast<double>(difference) - error_) * kWeight;
      // The smoothed difference only says when; the count starts again from this measurement, which
      // is as good as any (the average lags behind a drift or an early bias).
      if (error_ > static_cast<double>(kResync) || error_ < -static_cast<double>(kResync)) restart(measured);
    }
  }
  const std::int64_t start = counted();
  counted_frames_ += frames;
  return start;
}

}  // namespace kestrova::platform
