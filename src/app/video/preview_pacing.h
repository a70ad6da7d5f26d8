#pragma once
// The video editor preview's pacing: the size a preview frame is asked at, the resolution governor of fast
// frames, the playback ticks and what the preview lets go of while it waits.
//
// Pure functions; any thread.

#include <chrono>
#include <cstdint>
#include <optional>

#include "app/video/playback_clock.h"

namespace kestrova {

// ---- preview requests ----

// The scale of a frame asked for at `quality` 0..2; 1 from 3 on.
[[nodiscard]] double preview_quality_scale(std::uint8_t quality);

struct PixelSize {
  std::uint32_t width = 0, height = 0;
  bool operator==(const PixelSize&) const = default;
};

enum class PreviewMode : bool { Still, Fast };

// The largest size a preview frame is asked at: each side of the preview area but at least 320; in fast
// mode an unknown area counts as 1920 × 1080 and quality 0..2 scales each side (rounded, at least 320,
// never above the unscaled side). Still with an unknown area: none (full size).
[[nodiscard]] std::optional<PixelSize> preview_target_size(std::optional<PixelSize> area, PreviewMode mode,
                                                           std::uint8_t quality);

// The resolution governor of fast-mode frames: a frame slower than 3/4 of the frame period lowers the
// quality one level; 30 frames in a row faster than 0.65 of that budget raise it one level.
struct PreviewGovernor {
  std::uint8_t quality = 3;
  std::uint16_t fast_streak = 0;
};
void govern_preview(PreviewGovernor& governor, double frame_rate, std::chrono::nanoseconds elapsed);

// A frame job's answer as the governor sees it. An answer to an abandoned request (a newer request or a
// seek made it void) says nothing about the frames asked for now, so it leaves the governor alone.
enum class FrameAnswer : std::uint8_t { Abandoned, Current };
struct CompletedFrame {
  FrameAnswer answer = FrameAnswer::Current;
  PreviewMode mode = PreviewMode::Still;
  bool has_frame = false;
  std::chrono::nanoseconds elapsed{0};
};
// Fast-mode answers only: one with a frame runs `govern_preview`, one without ends the fast streak.
void govern_completed_frame(PreviewGovernor& governor, double frame_rate, const CompletedFrame& frame);

// The period of playback ticks (`frame_interval` of the rate) in whole nanoseconds.
[[nodiscard]] std::chrono::nanoseconds tick_period(double frame_rate);
// How long until the next tick, so that ticks stay on whole periods counted from the start of playback
// whatever a late tick did.
[[nodiscard]] std::chrono::nanoseconds next_tick_delay(std::chrono::nanoseconds period,
                                                       std::chrono::nanoseconds since_start);

// The tick under way at `now`: whole periods since the clock started (0 before its first tick).
[[nodiscard]] std::int64_t playback_tick_index(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                               std::chrono::steady_clock::time_point now);
// The output time tick `index` shows: the clock's start position plus `index` whole periods.
[[nodiscard]] double playback_tick_time(const PlaybackClock& clock, std::chrono::nanoseconds period,
                                        std::int64_t index);
// The tick whose frame playback composes next, ahead of its time: the one after the last asked for, or,
// when frames fell behind, the one after the tick under way `now`: a frame for the tick under way would
// show late, and the next one asked for behind it again, so playback would stay a tick behind.
[[nodiscard]] std::int64_t tick_to_compose_ahead(std::optional<std::int64_t> last_asked, std::int64_t now);

// How long the playback tick task sleeps before its next tick. With `silent` (nothing to show and nothing
// to hear) it sleeps to the end of the timeline, where playback stops, when that wait is a duration at all;
// otherwise to the next whole period counted from the start of playback.
[[nodiscard]] std::chrono::nanoseconds tick_sleep(std::chrono::nanoseconds period, bool silent,
                                                  double output_duration, const PlaybackClock& clock,
                                                  std::chrono::steady_clock::time_point now);

// What the preview lets go of while it waits: the decoders' queued frames only, or with them the two frames
// the session keeps for an unchanged time (dropped only while nothing is shown, so the next request after a
// plain pause still answers without decoding).
enum class PreviewRelease : std::uint8_t { Nothing, Decoders, Everything };
struct PreviewActivity {
  bool request_in_flight = false;
  bool active = false;  // the window has the focus
  bool playing = false, scrubbing = false, gesture = false;
  bool suspended = false;  // minimised or unmapped
};
[[nodiscard]] PreviewRelease preview_cache_release(const PreviewActivity& activity);

}  // namespace kestrova
