#pragma once
// The timer capture: once an area is chosen the daemon's "timer-control" shows a countdown next to it;
// when the countdown completes, the control is hidden and the area is captured like an area screenshot.
// A cancel in the control, the daemon's end, the end of the overlay cycle or 10 s of silence take nothing.
// At most one timer capture runs or finishes at a time (`TIMER_CAPTURE_BUSY`).
//
// Threads: the hand-off and the countdown's state run on the main thread; showing and hiding the control
// block on the daemon in the background; the event listener only queues one byte from the client's
// reader thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <QColor>

#include "app/capture/capture_handoff.h"
#include "common/contract/requests.h"

namespace kestrova {

struct AppContext;
class AreaCaptureRoad;

// A display's rectangle in device pixels.
struct DeviceBounds {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The control's top-left corner: 140 x 52 (x scale), centred over the selection, its bottom 20 (x scale)
// above the selection's top, kept inside the display's bounds when known, else below the display's top
// margin. A scale under 0.01 counts as 0.01; every step rounds halves away from zero and saturates.
[[nodiscard]] std::pair<std::int32_t, std::int32_t> place_timer_control(
    const DisplayRegion& region, const std::optional<DeviceBounds>& bounds);

// "#rrggbb", lowercase; alpha is not sent.
[[nodiscard]] std::string color_to_hex(const QColor& color);

// The bounds of the display `region` names, in device (root) pixels, while that monitor exists and its
// origin is the region's.
[[nodiscard]] std::optional<DeviceBounds> selection_display_bounds(const DisplayRegion& region);

// The hand-off of mode 3. `road` takes the area once the countdown completed.
void hand_off_timer_capture(AppContext& context, CaptureHandoff handoff, std::weak_ptr<AreaCaptureRoad> road);

}  // namespace kestrova
