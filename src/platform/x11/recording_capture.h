#pragma once
// The recorder's source of pictures: one root area or one window, on connections of its own. XDamage
// says when the picture changed (a still screen is not read again); MIT-SHM reads it. A window is read
// from its XComposite pixmap, so overlapping windows do not show. The pointer is never in the image.
//
// Thread: one owner thread calls everything except `wake`, which any thread may call to end a `wait`.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry/screen_rect.h"
#include "platform/x11/monitors.h"

namespace kestrova::platform {

struct CaptureFrameView {
  const std::uint8_t* pixels = nullptr;  // BGRA, alpha undefined
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes
};

class RecordingCapture {
 public:
  // `rect` on the root window, inside display `monitor`: closed once RandR no longer lists the
  // monitor; `resized` once the monitor no longer holds `rect`.
  static std::expected<std::unique_ptr<RecordingCapture>, std::string> open_area(const ScreenRect& rect,
                                                                                 MonitorHandle monitor);
  // Closed by the window's DestroyNotify (or its unmapping, which frees its pixmap).
  static std::expected<std::unique_ptr<RecordingCapture>, std::string> open_window(std::uint32_t window);
  ~RecordingCapture();
  RecordingCapture(const RecordingCapture&) = delete;
  RecordingCapture& operator=(const RecordingCapture&) = delete;

  // Handles the X events that arrive within `timeout_ms` (or until `wake`).
  void wait(int timeout_ms);
  void wake();
  [[nodiscard]] bool damaged() const;
  [[nodiscard]] bool closed() const;
  [[nodiscard]] bool resized() const;
  // The current picture; clears the damage. The view stays valid until the next grab.
  std::expected<CaptureFrameView, std::string> grab();

  // The platform state; defined in the source file.
  struct State;

 private:
  explicit RecordingCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The timing of a monitor's current mode (its first output's CRTC); all 0 where it cannot be read.
struct MonitorMode {
  std::uint64_t dot_clock = 0;
  std::uint32_t htotal = 0;
  std::uint32_t vtotal = 0;
};
// One entry per monitor of `monitors`, in its order.
[[nodiscard]] std::vector<MonitorMode> monitor_modes(const std::vector<DisplayInfo>& monitors);

// The window's rectangle on the root window; none when it does not exist or is not viewable.
[[nodiscard]] std::optional<ScreenRect> window_root_rect(std::uint32_t window);

}  // namespace kestrova::platform
