#pragma once
// Where each captured fragment of an audio stream starts on CLOCK_MONOTONIC (100 ns units). A single
// measurement (now minus the server's latency) jitters by milliseconds, so fragments follow each other on
// the stream's own sample clock. That clock drifts from the monotonic one by tens of ppm (a null sink's
// timer, a sound card's crystal), which over a long recording adds up to tens of milliseconds; so the
// measurements are smoothed, and once the smoothed difference passes `kResync` the count starts again from
// the measured time. The first measurements, before the server's first timing report, may be off by tens
// of milliseconds; that too is set right. A difference past `kJump` (lost data, a stalled server) is taken at
// once.
//
// Thread: one owner thread.

#include <cstdint>
#include <optional>

namespace kestrova::platform {

class FragmentClock {
 public:
  static constexpr std::int64_t kResync = 100'000;  // 10 ms
  static constexpr std::int64_t kJump = 800'000;    // 80 ms

  explicit FragmentClock(std::uint32_t rate) : rate_(rate == 0 ? 1 : rate) {}

  // The start of a fragment of `frames` frames measured to start at `measured`; `discontinuity` when
  // data was lost before it (the count cannot be trusted).
  std::int64_t place(std::int64_t measured, std::uint64_t frames, bool discontinuity);

 private:
  [[nodiscard]] std::int64_t counted() const;
  void restart(std::int64_t at);

  std::uint32_t rate_;
  std::optional<std::int64_t> origin_;  // where counting started
  std::uint64_t counted_frames_ = 0;    // frames since then
  double error_ = 0;                    // smoothed measured - counted
};

}  // namespace kestrova::platform
