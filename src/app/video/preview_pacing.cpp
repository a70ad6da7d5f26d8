/*
 * Works out how large a preview frame is asked for and when the next playback tick comes. Ticks
 * are whole periods counted from the clock's start instant, so their index, time and delay share
 * one grid. Finished frames feed the governor, whose quality then sets the scale of fast-mode
 * sizes. Nothing is stored here: the caller owns the governor and has to pass the same one each
 * time.
 */
#include "app/video/preview_pacing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/video/export_rules.h"

namespace kestrova {

double preview_quality_scale(std::uint8_t quality) {
  constexpr std::array<double, 3> kScales = {0.55, 0.7, 0.85};
  return quality < kScales.size() ? kScales[quality] : 1.0;
}

std::optional<PixelSize> preview_target_size(std::optional<PixelSize> area, PreviewMode mode,
                                             std::uint8_t quality) {
  if (mode == PreviewMode::Still) {
    if (!area) return std::nullopt;
    return PixelSize{std::max<std::uint32_t>(area->width, 320), std::max<std::uint32_t>(area->height, 320)};
  }
  const PixelSize base = area.value_or(PixelSize{1920, 1080});
  const double scale = preview_quality_scale(quality);
  auto side = [&](std::uint32_t full) {
    const std::uint32_t unscaled = std::max<std::uint32_t>(full, 320);
    if (scale >= 1) return unscaled;
    // At quality 0 a side of 1000 becomes 550, while 500 would give 275 and is held at 320.
    const auto scaled = static_cast<std::uint32_t>(std::lround(full * scale));
    return std::min(std::max<std::uint32_t>(scaled, 320), unscaled);
  };
  return PixelSize{side(base.width), side(base.height)};
}

std::chrono::nanoseconds tick_period(double frame_rate) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(frame_interval(frame_rate));
}

std::chrono::nanoseconds next_tick_delay(std::chrono::nanoseconds period,
                                         std::chrono::nanoseconds since_start) {
  if (period.count() <= 0) return period;
  if (since_start.count() < 0) since_start = std::chrono::nanoseconds(0);
  // Never zero for a positive period: with 40 ms, 90 ms in leaves 30 ms, and exactly 80 ms in
  // leaves a full 40 ms, so the same tick is not waited for twice.
  return period - since_start % period;
}

std::chrono::nanoseconds tick_sleep(std::chrono::nanoseconds period, bool silent, double output_duration,
                                    const PlaybackClock& clock, std::chrono::steady_clock::time_point now) {
  if (silent) {
    const double remaining = std::max(output_duration - playback_position_secs(clock, now), 0.0);
    // Past about 292 years a wait is no longer a duration (and a NaN never was): tick by periods instead.
    if (remaining < 9.2e9) {
      // Rounded up: a tick a nanosecond early would find playback not yet at its end.
      return std::chrono::ceil<std::chrono::nanoseconds>(std::chrono::duration<double>(remaining));
    }
  }
  return next_tick_delay(period, now - clock.start_instant);
}

PreviewRelease preview_cache_release(const PreviewActivity& activity) {
  // Tested before suspension, so even a minimised window keeps its caches until the answer is in.
  if (activity.request_in_flight) return PreviewRelease::Nothing;
  if (activity.suspended) return PreviewRelease::Everything;
  if (activity.active || activity.playing || activity.scrubbing || activity.gesture) {
    return PreviewRelease::Nothing;
  }
  return PreviewRelease::Decoders;
}

void govern_preview(PreviewGovernor& governor, double frame_rate, std::chrono::nanoseconds elapsed) {
  const double budget = 0.75 * static_cast<double>(tick_period(frame_rate).count());
  const auto took = static_cast<double>(std::max(elapsed.count(), std::int64_t{0}));
  // For a 40 ms period the budget is 30 ms: above it quality drops, below 19.5 ms the streak
  // grows, and anything between, or a slow frame already at quality 0, ends the streak.
  if (governor.quality > 0 && took > budget) {
    --governor.quality;
    governor.fast_streak = 0;
  } else if (took < 0.65 * budget) {
    // At quality 3 the streak goes on counting, so it stops at the type's maximum rather than
    // wrapping.
    if (governor.fast_streak < 65535) ++governor.fast_streak;
    if (governor.fast_streak >= 30 && governor.quality < 3) {
      ++governor.quality;
      governor.fast_streak = 0;
    }
  } else {
    governor.fast_streak = 0;
  }
}

std::int64_t playback_tick_index(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                 std::chrono::steady_clock::time_point now) {
  if (period.count() <= 0 || now <= clock.start_instant) return 0;
  return (now - clock.start_instant) / period;
}

double playback_tick_time(const PlaybackClock& clock, std::chrono::nanoseconds period, std::int64_t index) {
  return clock.start_position + std::chrono::duration<double>(period * index).count();
}

std::int64_t tick_to_compose_ahead(std::optional<std::int64_t> last_asked, std::int64_t now) {
  // Last asked 5 during tick 5 gives 6; during tick 9 it gives 10, skipping the ticks missed.
  return std::max(last_asked ? *last_asked + 1 : std::int64_t{1}, now + 1);
}

void govern_completed_frame(PreviewGovernor& governor, double frame_rate, const CompletedFrame& frame) {
  if (frame.answer == FrameAnswer::Abandoned || frame.mode != PreviewMode::Fast) return;
  if (frame.has_frame) {
    govern_preview(governor, frame_rate, frame.elapsed);
  } else {
    governor.fast_streak = 0;
  }
}

}  // namespace kestrova
