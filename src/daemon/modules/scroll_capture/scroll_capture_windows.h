#pragma once
// The scroll capture's two windows as Qt widgets on the daemon UI thread: the boundary, a blue ring
// just outside the capture rectangle that every click goes through, and the control panel below (or
// above) it. Both bypass the window manager (override-redirect), stay on top and never take the focus.
//
// UI thread only. The panel owns the auto-scroll timer and calls back through `PanelActions`.

#include <chrono>
#include <memory>

#include "common/geometry/screen_rect.h"
#include "daemon/modules/scroll_capture/scroll_capture_platform.h"

namespace kestrova {

class ScrollCaptureWindows {
 public:
  // Creates both windows, shown when `visible`. Errors: "Failed to create the scroll capture
  // boundary", "Failed to create the scroll capture controls".
  static std::expected<std::unique_ptr<ScrollCaptureWindows>, std::string> open(
      const ScrollBounds& bounds, std::uint32_t dpi, bool visible,
      ScrollCapturePlatform::PanelActions actions);
  ~ScrollCaptureWindows();
  ScrollCaptureWindows(const ScrollCaptureWindows&) = delete;
  ScrollCaptureWindows& operator=(const ScrollCaptureWindows&) = delete;

  void start_timer(std::chrono::milliseconds period);
  void stop_timer();
  void repaint_panel();
  // Whether the panel is shown over part of `rect`; hiding and showing it again around a grab.
  [[nodiscard]] bool panel_overlaps(const ScreenRect& rect) const;
  void set_panel_visible(bool visible);

  struct Widgets;

 private:
  explicit ScrollCaptureWindows(std::unique_ptr<Widgets> widgets);
  std::unique_ptr<Widgets> widgets_;
};

}  // namespace kestrova
