#pragma once
// Live captures on short-lived workers under the capture gate: `capture_rect` (a screen rectangle,
// shared-memory grab with a plain GetImage fallback) and `capture_window_timed` (one window's own
// pixels). Each waits at most 10 seconds per worker. Callable from any thread except the UI thread.
//
// The primitives are a seam for tests that must make a grab hang or fail; production passes
// `x11_capture_primitives`, and the daemon context's gate.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/geometry/screen_rect.h"
#include "common/image/captured_pixels.h"
#include "daemon/capture/capture_gate.h"
#include "daemon/capture/frame_source.h"
#include "platform/x11/monitors.h"

namespace kestrova {

inline constexpr std::chrono::milliseconds kCaptureWorkerLimit = std::chrono::seconds(10);

struct LiveCapturePrimitives {
  // Waits until the X server has processed everything sent before (our windows' unmaps included).
  std::function<void()> sync_display;
  std::function<std::optional<DisplayInfo>(const ScreenRect&)> display_for_rect;
  // The shared-memory grab of `crop` on `display` (the whole device sequence).
  std::function<std::expected<CapturedPixels, std::string>(const DisplayInfo&, const ScreenRect&)>
      capture_display;
  std::function<std::optional<CapturedPixels>(const ScreenRect&)> plain_capture_rect;
  std::function<std::expected<CapturedPixels, std::string>(std::uint64_t)> capture_window;
};

// The real grabs, through `source`'s devices; the primitives hold `source`.
[[nodiscard]] LiveCapturePrimitives x11_capture_primitives(std::shared_ptr<FrameSource> source);

// The part of `rect` on the display under its centre (nearest display as fall-back).
[[nodiscard]] std::expected<CapturedPixels, std::string> capture_rect(
    const ScreenRect& rect, const LiveCapturePrimitives& primitives,
    const std::shared_ptr<CaptureGate>& gate);

// The window's own pixels with their alpha; `rect` is the window's display rectangle.
[[nodiscard]] std::expected<CapturedPixels, std::string> capture_window_timed(
    std::uint64_t window, const LiveCapturePrimitives& primitives, const std::shared_ptr<CaptureGate>& gate);

}  // namespace kestrova
