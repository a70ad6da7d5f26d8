/*
 * Maps monotonic stamps to positions on a timeline with the pauses cut out. `place_frame` judges
 * spacing against `last_written`, so the caller has to report each encoded frame through
 * `mark_written` before placing the next. `latest` only moves forward and bounds the active time.
 * `GrabSchedule` keeps separate state and rounds grab times down to a slot.
 */
#include "daemon/tracks/recording_timeline.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kestrova {

std::int64_t recording_clock_now() {
  // libstdc++'s steady_clock is CLOCK_MONOTONIC.
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
  return ns / 100;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) {
    // A sum overflows only in the direction of `b`, so its sign picks the limit.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

void RecordingTimeline::observe(std::int64_t now) {
  latest = std::max(latest, now);
}

void RecordingTimeline::pause(std::int64_t now) {
  observe(now);
  open_pause = latest;
}

void RecordingTimeline::resume(std::int64_t now) {
  observe(now);
  if (open_pause) {
    paused_total = saturating_add(paused_total, std::max<std::int64_t>(saturating_sub(now, *open_pause), 0));
    open_pause.reset();
  }
}

FrameDecision RecordingTimeline::place_frame(std::int64_t time, bool paused) {
  observe(time);
  if (paused) return {FrameFate::Paused, 0};
  // An unpaused frame ends the pause at its own stamp; a later `resume` then finds none open and
  // adds nothing twice.
  if (open_pause) {
    paused_total = saturating_add(paused_total, std::max<std::int64_t>(saturating_sub(time, *open_pause), 0));
    open_pause.reset();
  }
  std::int64_t elapsed = 0;
  if (!first_frame_time) {
    first_frame_time = time;
  } else {
    elapsed = saturating_sub(time, *first_frame_time);
  }
  std::int64_t presentation = std::max<std::int64_t>(saturating_sub(elapsed, paused_total), 0);
  // With interval 166, first frame at 1000 written at 0 and 300 paused, a frame at 1400 lands at
  // 100 and is skipped; one at 1500 lands at 200 and is encoded.
  if (last_written &&
      (presentation <= *last_written || saturating_sub(presentation, *last_written) < frame_interval)) {
    return {FrameFate::Skipped, presentation};
  }
  return {FrameFate::Encode, presentation};
}

std::int64_t RecordingTimeline::active_time() const {
  if (!first_frame_time) return 0;
  std::int64_t end = open_pause ? *open_pause : latest;
  return std::max<std::int64_t>(saturating_sub(saturating_sub(end, *first_frame_time), paused_total), 0);
}

std::int64_t RecordingTimeline::video_end() const {
  std::int64_t written_end = last_written ? saturating_add(*last_written, frame_interval) : 0;
  return std::max(active_time(), written_end);
}

double RecordingTimeline::duration() const {
  return double(video_end()) / 10'000'000.0;
}

std::int64_t RecordingTimeline::paused_so_far() const {
  std::int64_t open = open_pause ? std::max<std::int64_t>(saturating_sub(latest, *open_pause), 0) : 0;
  return saturating_add(paused_total, open);
}

std::int64_t GrabSchedule::take(std::int64_t now) {
  // Restarting the grid at an earlier `now` keeps the difference below from going negative.
  if (!origin || now < *origin) origin = now;
  const std::int64_t step = std::max<std::int64_t>(interval, 1);
  // Origin 100, interval 50, now 237: two whole steps give stamp 200 and `next` 250.
  const std::int64_t stamp = *origin + (now - *origin) / step * step;
  next = saturating_add(stamp, step);
  return stamp;
}

}  // namespace kestrova
