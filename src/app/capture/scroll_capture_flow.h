#pragma once
// The application side of one scroll capture: the chosen area and the settings become the daemon's
// "scroll-capture" "start"; its own controls end the capture with "done" or "cancelled"; "finish" writes
// the tall PNG into a temporary file beside the target, which is then published and delivered like a
// screenshot. At most one runs at a time (`SCROLL_CAPTURE_ACTIVE`).
//
// Threads: the hand-off and the capture's state machine run on the main thread, woken by two channels
// (the daemon's events, queued by the client's reader thread, and the messages of the "finish" and
// "cancel" worker threads, which never touch the state). Start, removals and the output step run in the
// background. "finish" and "cancel" wait at most `ScrollWaitLimits`: a daemon that lives but never
// answers ends the capture with "Scroll Capture Failed" instead of holding `SCROLL_CAPTURE_ACTIVE`.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/capture/capture_handoff.h"
#include "common/contract/requests.h"

namespace kestrova {

struct AppContext;
struct SettingsConfig;

// What the capture hands on: a published file to delivery (`done` once delivered), and `finished`
// (tests) after every end, with the published path when there is one.
struct ScrollFlowHooks {
  std::function<void(std::filesystem::path, std::function<void()> done)> deliver;
  std::function<void(std::optional<std::filesystem::path>)> finished;
  ScrollWaitLimits limits;
};

// The "start" request of the settings: speed "slow"/"fast" exactly (else medium), the maximum height
// rounded (halves away from zero) into 1..2147483647 (not a number: 0), native controls on.
[[nodiscard]] ScrollCaptureStartRequest scroll_start_request(const DisplayRegion& region,
                                                             const SettingsConfig& settings);

// The message of a "scroll-capture:scroll-ended" event; none for a reason we do not know.
[[nodiscard]] std::optional<std::string> scroll_ended_message(const Json& data);

// The hand-off of mode 4.
void hand_off_scroll_capture(AppContext& context, CaptureHandoff handoff, ScrollFlowHooks hooks);

}  // namespace kestrova
