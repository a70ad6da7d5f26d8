#pragma once
// The settings window's microphone test: the level its meter draws, fed by the daemon's
// "media-devices:mic-level" events.
//
// Threads: `on_mic_level_event` runs on the daemon client's reader thread; the settings window sets the
// test flag and reads the level on the main thread. Both are process-wide atomics, and so is the level
// listener: a test outlives the window that started it, and the next window's meter still moves.

#include <atomic>
#include <memory>
#include <string_view>

#include "common/json/json.h"

namespace kestrova {

// Set while the settings window's microphone test runs, and while its camera test preview shows; idle
// reclaim waits while either is set. A test outlives the window that started it.
inline std::atomic<bool> MICROPHONE_TEST_ACTIVE{false};
inline std::atomic<bool> CAMERA_TEST_PREVIEW_ACTIVE{false};

// `MICROPHONE_TEST_ACTIVE`; events outside the test leave the level alone.
void set_mic_test_running(bool running);
[[nodiscard]] bool mic_test_running();
// The last level, 0 to 1 (0 at start).
[[nodiscard]] float mic_level();
void reset_mic_level();

// A daemon event listener: stores the "level" of "media-devices:mic-level" (0 when absent or not a
// number), kept within 0 and 1, while the test runs; ignores every other event.
void on_mic_level_event(std::string_view event, const Json& data);

class DaemonClient;
// Registers `on_mic_level_event` on `client` unless it already listens there; it stays registered while the
// process and the client live, whichever window asked. Main thread only.
void listen_for_mic_levels(const std::shared_ptr<DaemonClient>& client);

}  // namespace kestrova
