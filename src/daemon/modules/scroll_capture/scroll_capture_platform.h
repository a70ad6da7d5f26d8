#pragma once
// What a scroll capture needs of the desktop, one interface so the capture logic runs against the real
// X11 layers in the daemon and against fakes in tests.
//
// Thread: the daemon UI thread only (the X11 platform checks every call). Errors are the English texts the
// module answers with.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/scroll/scroll_capture_state.h"
#include "platform/x11/monitors.h"  // ScreenPoint

namespace kestrova {

class ScrollCapturePlatform {
 public:
  virtual ~ScrollCapturePlatform() = default;

  // The boundary ring and the control panel around `bounds`, shown when `native_controls`. Errors are the
  // UI_ERROR texts ("Failed to create the scroll capture boundary", ...). `on_tick` runs on every timer
  // period; the panel's buttons call the actions given.
  struct PanelActions {
    std::function<void()> on_tick;
    std::function<void()> on_auto;
    std::function<void()> on_done;
    std::function<void()> on_cancel;
    // Bits of the panel's look: 0 auto-scrolling, 8 done pending or finishing, 16 cancel requested.
    std::function<std::uint32_t()> flags;
  };
  virtual std::expected<void, std::string> open_windows(const ScrollBounds& bounds, std::uint32_t dpi,
                                                        bool native_controls, PanelActions actions) = 0;
  // Closes both windows and stops the timer; nothing when none is open.
  virtual void close_windows() = 0;
  [[nodiscard]] virtual bool has_panel() const = 0;
  // (Re)arms the panel's timer with `period`; false when it cannot.
  virtual bool start_timer(std::chrono::milliseconds period) = 0;
  virtual void stop_timer() = 0;
  virtual void repaint_panel() = 0;

  // Escape and Enter anywhere on the display, never swallowed. Error: "Failed to install keyboard hook: {}".
  virtual std::expected<void, std::string> listen_keys(std::function<void()> on_escape,
                                                       std::function<void()> on_enter) = 0;
  virtual void stop_listening_keys() = 0;

  // The rectangle's pixels as top-down opaque RGBA, after our own windows are out of the way and the
  // scrolled application has repainted. Error: the grab's text.
  virtual std::expected<std::vector<std::uint8_t>, std::string> grab(const ScrollBounds& bounds) = 0;

  [[nodiscard]] virtual std::optional<ScreenPoint> pointer_position() = 0;
  virtual void warp_pointer(ScreenPoint to) = 0;  // failures are ignored
  // One wheel notch towards the user (the content moves up); false when the input was not taken.
  virtual bool send_wheel_notch() = 0;
};

class FrameSource;

// Chosen by the build: the desktop layer of this platform, grabbing through `frames` (the context's).
[[nodiscard]] std::shared_ptr<ScrollCapturePlatform> make_scroll_capture_platform(
    std::shared_ptr<FrameSource> frames);

}  // namespace kestrova
