#pragma once
// The display list: one entry per RandR 1.5 monitor of the X screen, in the server's order. Built
// afresh on every call over a process-wide query connection (opened on first use, reopened when the
// server dropped it). Callable from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/geometry/screen_rect.h"

namespace kestrova {

// A monitor's handle is its RandR name atom: stable while the monitor exists.
using MonitorHandle = std::uint32_t;

struct DisplayInfo {
  std::string device_name;  // the RandR monitor name ("DP-1", or the name given to xrandr --setmonitor)
  MonitorHandle monitor = 0;
  ScreenRect rect;  // physical pixels of the root window
  bool primary = false;
};

struct ScreenPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
};

namespace platform {

// Empty when no X display answers or RandR 1.5 is missing; then the whole root window is one display
// named "screen" (handle 0) so plain X servers still capture.
[[nodiscard]] std::vector<DisplayInfo> list_monitors();

// Returns once the X server has processed every request that reached it before this one, from any
// client that already flushed (our own windows' unmaps included). No-op without a display.
void sync_display();

// The pointer's position on the root window; nullopt without a display.
[[nodiscard]] std::optional<ScreenPoint> pointer_position();

}  // namespace platform
}  // namespace kestrova
