#pragma once
// The recording clock: one timeline in 100 ns units of the monotonic clock (the stamps of captured
// frames, of input events and of audio). A time on it is the time since the first encoded frame minus
// the paused time, never negative. Owned by the recording worker; plain value, one thread.

#include <cstdint>
#include <optional>

namespace kestrova {

// The monotonic clock in 100 ns units (CLOCK_MONOTONIC), the one clock of every track.
[[nodiscard]] std::int64_t recording_clock_now();

[[nodiscard]] std::int64_t saturating_add(std::int64_t a, std::int64_t b);
[[nodiscard]] std::int64_t saturating_sub(std::int64_t a, std::int64_t b);

enum class FrameFate {
  Paused,   // arrived during a pause: dropped
  Skipped,  // closer than one frame interval to the last written sample: dropped
  Encode,   // encode at `presentation`
};

struct FrameDecision {
  FrameFate fate = FrameFate::Skipped;
  std::int64_t presentation = 0;
};

struct RecordingTimeline {
  std::optional<std::int64_t> first_frame_time;
  std::optional<std::int64_t> open_pause;
  std::optional<std::int64_t> last_written;
  std::int64_t frame_interval = 1;
  std::int64_t latest = 0;
  std::int64_t paused_total = 0;

  void observe(std::int64_t now);
  // Opens a pause at max(latest, now).
  void pause(std::int64_t now);
  // Closes the open pause at `now`.
  void resume(std::int64_t now);
  // Places a captured frame stamped `time`; the caller encodes it when the fate says so and then calls
  // `mark_written`.
  [[nodiscard]] FrameDecision place_frame(std::int64_t time, bool paused);
  void mark_written(std::int64_t presentation) { last_written = presentation; }

  // (open pause start while paused, else latest) - first frame - paused total; 0 before the first frame.
  [[nodiscard]] std::int64_t active_time() const;
  // Where the last video sample ends: max(active time, last written + one interval).
  [[nodiscard]] std::int64_t video_end() const;
  // Seconds: max(active time, last written + interval).
  [[nodiscard]] double duration() const;
  // The paused time so far, an open pause counted up to `latest`.
  [[nodiscard]] std::int64_t paused_so_far() const;
};

// When the capture thread may grab and how it stamps a grab: slots of one frame interval from the first
// grab, at most one grab each, a grab stamped with its slot's start. A grab that comes late in its slot
// (the worker was busy, the thread woke late) then still lies a whole interval after the last, so the
// pacing keeps it, and a screen changing at the frame rate keeps every frame. A stamp is never later than
// the grab, and at most one interval earlier.
struct GrabSchedule {
  std::int64_t interval = 1;
  std::optional<std::int64_t> origin;  // the first grab
  std::int64_t next = 0;               // the start of the first slot still free

  [[nodiscard]] bool due(std::int64_t now) const { return !origin || now >= next; }
  // The stamp of a grab at `now` (due); takes its slot.
  std::int64_t take(std::int64_t now);
};

}  // namespace kestrova
