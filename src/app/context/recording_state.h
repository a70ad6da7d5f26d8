#pragma once
// Whether a screen recording runs, for every part of the application, and what a recording is aimed at.
// The state byte is written only by the recording control (by exchange) and read from any thread.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrova {

enum class RecordingState : std::uint8_t { Idle = 0, Recording = 1, Paused = 2 };

// Any thread.
[[nodiscard]] RecordingState recording_state();
// Any thread; gives the state it replaced.
RecordingState exchange_recording_state(RecordingState state);
// Recording or paused.
[[nodiscard]] bool recording_is_active();

enum class RecordingTargetKind : std::uint8_t { Screen = 0, Area = 1, Window = 2 };

// What the recording control records: a rectangle in device pixels, with the display and window it came
// from, and the label the toolbar shows for it.
struct RecordingTarget {
  RecordingTargetKind kind = RecordingTargetKind::Screen;
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  std::optional<std::uint32_t> display_id;
  std::optional<std::uint64_t> window_id;
  std::optional<std::string> label;
  bool from_all_in_one = false;
  bool operator==(const RecordingTarget&) const = default;
};

}  // namespace kestrova
