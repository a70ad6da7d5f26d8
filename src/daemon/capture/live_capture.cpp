/*
 * Takes live pictures of a screen rectangle or a single window by running each grab on a worker
 * behind the capture gate, with a time limit. A rectangle is first matched to a display, then
 * grabbed through shared memory, and a failure or time-out there leads to a second, plain grab. A
 * window gets one attempt. The grabs themselves come in as a set of functions, which
 * x11_capture_primitives binds to the real X11 calls.
 */
#include "daemon/capture/live_capture.h"

#include <fmt/format.h>

#include "daemon/capture/frame_source.h"
#include "daemon/trace/trace_log.h"
#include "platform/x11/window_grab.h"

namespace kestrova {
namespace {

using Captured = std::expected<CapturedPixels, std::string>;

std::expected<CapturedPixels, std::string> grab_window_on_display(std::uint64_t window) {
  // X11 window ids have 32 bits; without this check the cast below would drop the high bits and
  // could name a different window.
  if (window > UINT32_MAX) return std::unexpected("Failed to open window capture: no such window");
  auto grabbed = platform::grab_window(static_cast<platform::XWindowId>(window));
  if (!grabbed) return std::unexpected(grabbed.error());
  const ScreenRect& w = grabbed->pixels.rect;
  // The sums are made in 64 bits because two large 32-bit coordinates could overflow before the
  // halving.
  ScreenPoint centre{static_cast<std::int32_t>((std::int64_t{w.left} + w.right) / 2),
                     static_cast<std::int32_t>((std::int64_t{w.top} + w.bottom) / 2)};
  auto display = nearest_display(platform::list_monitors(), centre);
  if (!display) return std::unexpected("The window is not on a connected display");
  // This overwrites the rectangle that w refers to, so the centre has to be computed first.
  grabbed->pixels.rect = display->rect;
  return std::move(grabbed->pixels);
}

}  // namespace

LiveCapturePrimitives x11_capture_primitives(std::shared_ptr<FrameSource> source) {
  return LiveCapturePrimitives{
      .sync_display = [] { platform::sync_display(); },
      .display_for_rect = [](const ScreenRect& r) { return display_for_rect(r); },
      .capture_display = [source = std::move(source)](
                             const DisplayInfo& d,
                             const ScreenRect& crop) { return source->capture_display_with_device(d, crop); },
      .plain_capture_rect = [](const ScreenRect& r) { return plain_capture_rect(r); },
      .capture_window = grab_window_on_display,
  };
}

std::expected<CapturedPixels, std::string> capture_rect(const ScreenRect& rect,
                                                        const LiveCapturePrimitives& primitives,
                                                        const std::shared_ptr<CaptureGate>& gate) {
  trace_log("calling XSync");
  primitives.sync_display();
  trace_log("calling capture_rect");
  trace_log("capture_rect enter");
  auto display = primitives.display_for_rect(rect);
  if (!display) return std::unexpected("The capture area is not on a connected display");
  ScreenRect visible = intersect(rect, display->rect);
  if (visible.empty()) return std::unexpected("The capture area is outside the display bounds");

  trace_log("monitor resolved, running shared-memory grab");
  // The worker gets its own copies of the primitives and rectangles, so it does not depend on this
  // call's locals if the wait ends first. The result has two layers: the outer one is empty on a
  // time-out, the inner one carries the grab's own error.
  auto primary = run_gated_worker<Captured>(
      gate,
      [primitives, display_rect = display->rect, rect]() -> Captured {
        // The display may have gone while we waited for the gate.
        auto now = primitives.display_for_rect(display_rect);
        if (!now) return std::unexpected("The display is no longer connected");
        // The display record looked up just now is used, not the one from before the wait. The
        // full rect is passed here, whereas the fallback gets the part already clipped to the
        // display.
        return primitives.capture_display(*now, rect);
      },
      kCaptureWorkerLimit);
  std::string failure;
  if (!primary) {
    failure = "Timed out while capturing the screen";
  } else if (!*primary) {
    failure = primary->error();
  }
  trace_log("shared-memory grab finished");
  if (failure.empty()) {
    trace_log("capture_rect exit");
    return std::move(**primary);
  }

  trace_log("plain fallback starting");
  // The fallback goes through the gate again with a fresh limit, so a caller can wait about 20
  // seconds in total.
  auto fallback = run_gated_worker<std::optional<CapturedPixels>>(
      gate, [primitives, visible] { return primitives.plain_capture_rect(visible); }, kCaptureWorkerLimit);
  trace_log("capture_rect exit");
  // The first failure stays in the text, for example "Timed out while capturing the screen;
  // fallback timed out".
  if (!fallback) return std::unexpected(fmt::format("{}; fallback timed out", failure));
  if (!*fallback) return std::unexpected(fmt::format("{}; fallback failed", failure));
  return std::move(**fallback);
}

std::expected<CapturedPixels, std::string> capture_window_timed(std::uint64_t window,
                                                                const LiveCapturePrimitives& primitives,
                                                                const std::shared_ptr<CaptureGate>& gate) {
  auto result = run_gated_worker<Captured>(
      gate, [primitives, window] { return primitives.capture_window(window); }, kCaptureWorkerLimit);
  if (!result) return std::unexpected("Timed out while capturing the window");
  // Past the time-out check, the grab's own pixels or error text are passed on unchanged.
  return std::move(*result);
}

}  // namespace kestrova
