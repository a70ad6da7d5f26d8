// Where captured audio fragments are placed when the stream's sample clock drifts from the monotonic one
// and every measurement jitters: ten minutes of 50 ms fragments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "platform/audio/fragment_clock.h"

namespace kestrova::platform {
namespace {

constexpr std::int64_t T = 10'000'000;

struct Drift {
  std::int64_t worst = 0;  // largest |position - true start|
  std::int64_t end = 0;    // the last fragment's position - its true start
  int breaks = 0;          // fragments that do not start where the previous one ended
};

// `ppm`: how much faster the sample clock runs than the monotonic one; `jitter`: the largest error of a
// measurement either way (100 ns).
Drift simulate(double ppm, std::int64_t jitter, int seconds, std::uint32_t rate = 48000) {
  FragmentClock clock(rate);
  std::mt19937 noise(7);
  std::uniform_int_distribution<std::int64_t> error(-jitter, jitter);
  const std::uint64_t frames = rate / 20;
  const double seconds_per_frame = 1.0 / (rate * (1 + ppm * 1e-6));
  Drift run;
  std::int64_t previous_end = 0;
  for (std::uint64_t k = 0; k < std::uint64_t(seconds) * 20; ++k) {
    const auto truth = static_cast<std::int64_t>(double(k * frames) * seconds_per_frame * T) + 1'000 * T;
    const std::int64_t position = clock.place(truth + error(noise), frames, false);
    if (k > 0 && std::llabs(position - previous_end) > 1) ++run.breaks;
    previous_end = position + static_cast<std::int64_t>(frames * T / rate);
    run.end = position - truth;
    run.worst = std::max<std::int64_t>(run.worst, std::llabs(run.end));
  }
  return run;
}

TEST(FragmentClock, FollowsADriftingSampleClockWithinTenMilliseconds) {
  struct Case {
    double ppm;
    std::int64_t jitter;
    int max_breaks;
  };
  for (const Case& c :
       {Case{0, 30'000, 0}, Case{50, 30'000, 3}, Case{-50, 30'000, 3}, Case{200, 5'000, 12}}) {
    SCOPED_TRACE(c.ppm);
    const Drift run = simulate(c.ppm, c.jitter, 600);
    // Jitter alone never breaks the run of fragments; drift costs a handful of breaks.
    EXPECT_LE(run.breaks, c.max_breaks);
    EXPECT_LE(run.worst, FragmentClock::kResync + c.jitter);
    EXPECT_LE(std::llabs(run.end), FragmentClock::kResync);
  }
  // 44.1 kHz: 1 frame is no whole number of 100 ns units, and no rounding piles up.
  const Drift cd = simulate(0, 0, 600, 44100);
  EXPECT_EQ(cd.breaks, 0);
  EXPECT_LE(cd.worst, 1);
}

TEST(FragmentClock, JumpsAndLostDataStartTheCountAgain) {
  FragmentClock clock(48000);
  EXPECT_EQ(clock.place(T, 480, false), T);
  EXPECT_EQ(clock.place(T + 100'000 + 20'000, 480, false), T + 100'000);  // 2 ms of jitter: counted
  // A stall of a second: the measurement is taken at once.
  EXPECT_EQ(clock.place(3 * T, 480, false), 3 * T);
  EXPECT_EQ(clock.place(3 * T + 100'000 + 30'000, 480, false), 3 * T + 100'000);
  // Data lost before this fragment: the count cannot be trusted.
  EXPECT_EQ(clock.place(3 * T + 230'000, 480, true), 3 * T + 230'000);
}

}  // namespace
}  // namespace kestrova::platform
