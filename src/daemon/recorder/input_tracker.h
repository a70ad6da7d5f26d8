#pragma once
// Input event recording: what the pointer and (when asked) the keyboard do during a recording, placed
// on the recording clock and written as "cursor.json" and "keys.json".
//
// Threads: the input thread (started by `start_input_tracker`) feeds the tracker from the RECORD
// extension; the recording worker synchronises, pauses, resumes, polls the thread's health, stops it
// and builds the files. One mutex guards the tracker. At most one tracker is registered in the process.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "common/json/json.h"
#include "common/sync/channel.h"
#include "common/wire/wire.h"
#include "daemon/tracks/input_journal.h"

namespace kestrova {

namespace platform {
class InputRecord;
}

// The area (root pixels) or the window with the size of the frame it is fitted into.
struct InputTarget {
  bool window = false;
  std::uint64_t window_id = 0;
  std::int32_t left = 0, top = 0, width = 0, height = 0;
};

struct TrackedPointerEvent {
  std::optional<std::pair<double, double>> scroll_delta;
  std::int64_t time = 0;  // recording clock, 100 ns
  std::string_view type;  // "move", "down", "up", "scroll"
  double x = 0, y = 0;    // fractions of the frame
  std::optional<std::string_view> button;
  std::optional<std::string_view> cursor;
};

struct TrackedKeyEvent {
  std::string key;
  std::vector<std::string_view> modifiers;
  std::int64_t time = 0;
  std::string_view type;  // "down", "up"
  std::uint32_t key_code = 0;
};

class InputTracker {
 public:
  InputTracker(InputTarget target, bool keyboard_enabled);

  // Input thread. `window_rect`: the recorded window's rectangle (window target), none once it is gone.
  void record_pointer(std::int64_t now, std::int32_t screen_x, std::int32_t screen_y, std::string_view type,
                      std::optional<std::string_view> button, std::optional<std::pair<double, double>> scroll,
                      std::string_view shape, std::optional<ScreenRect> window_rect);
  void record_key(std::int64_t now, std::uint32_t code, bool down);

  // Recording worker. `wall_clock` as 100 ns units since 1601 (the stamp of "startTime").
  void synchronize(std::int64_t now, std::uint64_t wall_clock);
  void pause(std::int64_t now);
  void resume(std::int64_t now);
  [[nodiscard]] std::expected<TrackFiles, ModuleError> build_track_files(double duration, std::int64_t now,
                                                                         std::uint64_t wall_now);
  // Recording worker: the events recorded since the last call as JSON lines ({"cursor": event} or
  // {"key": event}, times already in recording seconds), the first call's text led by a line with the
  // area, the start time and whether keys are recorded. Empty until the first video frame synchronised
  // the clock. No event is recorded while paused, so a time never changes once journalled.
  [[nodiscard]] std::string take_journal_lines();

 private:
  [[nodiscard]] double event_seconds(std::int64_t t) const;  // lock held

  std::mutex lock_;
  // Everything below is guarded by lock_.
  InputTarget target_;
  std::vector<std::pair<std::int64_t, std::int64_t>> pause_spans_;
  std::vector<TrackedPointerEvent> pointer_events_;
  std::vector<TrackedKeyEvent> key_events_;
  std::optional<std::int64_t> sync_instant_;
  std::optional<std::int64_t> pause_start_;
  std::array<bool, 256> key_down_{};
  double last_x_ = -1, last_y_ = -1;
  std::optional<std::string_view> last_cursor_;
  std::optional<std::uint64_t> wall_clock_start_;
  bool keyboard_enabled_ = false;
  bool paused_ = false;
  bool journal_started_ = false;
  std::size_t journalled_pointer_ = 0, journalled_keys_ = 0;  // events already in the journal
};

// Owned by the recording worker.
struct InputTrackerHandle {
  std::shared_ptr<InputTracker> tracker;
  std::shared_ptr<platform::InputRecord> source;
  // The input thread's one message when it ends: none for a clean end, else its error text.
  std::optional<ChannelReceiver<std::optional<std::string>>> health;
  std::optional<std::optional<std::string>> ended;  // the message once received
  InputTrackerHandle() = default;
  InputTrackerHandle(InputTrackerHandle&&) noexcept = default;
  ~InputTrackerHandle();
};

// Registers the tracker, opens the recording of input and starts the input thread. INVALID_STATE
// "Another input tracker is already active" while another lives; CAPTURE_ERROR when the X server
// refuses or the thread cannot start.
[[nodiscard]] std::expected<std::unique_ptr<InputTrackerHandle>, ModuleError> start_input_tracker(
    InputTarget target, bool keyboard);
// Without waiting: the error that ended the input thread, or CAPTURE_ERROR "Input hook thread stopped
// unexpectedly" when it ended cleanly; none while it runs.
[[nodiscard]] std::optional<ModuleError> poll_input_health(InputTrackerHandle& handle);
// Stops and waits for the input thread, unregisters the tracker; the thread's error if it had one.
[[nodiscard]] std::expected<void, ModuleError> stop_input_hook(InputTrackerHandle& handle);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" form's input: now as 100 ns units since 1601.
[[nodiscard]] std::uint64_t wall_clock_now();

}  // namespace kestrova
