#pragma once
// The overlay windows as the capture flow sees them: one per display, opened fresh or reused from the
// pool, shown once the screen is frozen (or at once), parked at the end of a cycle. The Qt back end
// (overlay_windows_qt.cpp) draws frameless override-redirect windows; tests bind a recording fake.
//
// Main thread only (the Qt back end checks every call).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/capture/capture_mode.h"
#include "app/daemon/daemon_results.h"
#include "common/contract/requests.h"

namespace kestrova {

// A display in logical pixels (Qt's), with its id and scale; device rectangles are X root coordinates.
struct DisplayBounds {
  std::uint32_t id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  double scale = 1.0;
};

// What an overlay serves.
enum class OverlayRole : std::uint8_t { Area, AllInOne, WindowPicker, DisplayPicker };

struct OverlayRequest {
  OverlayRole role = OverlayRole::Area;
  CaptureMode mode = CaptureMode::Area;                // an area overlay's or a picker's
  AllInOneMode all_in_one = AllInOneMode::Screenshot;  // an all-in-one overlay's mode
  CaptureTarget target = CaptureTarget::Area;          // an all-in-one overlay's target
  DisplayBounds display{};
  bool first = false;   // no overlay of this opening has opened yet: it gets the focus
  bool frozen = false;  // the screen is being frozen: stay hidden until `show`
};

using OverlayId = std::uint64_t;

// Straight RGBA, rows top to bottom: a display's picture for the colour picker.
struct OverlayFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

class OverlayHost {
 public:
  virtual ~OverlayHost() = default;
  // Primary first, then the others in the order the platform lists them.
  [[nodiscard]] virtual std::vector<DisplayBounds> list_displays() = 0;
  // A fresh window for the display, shown unless frozen. The error is logged by the caller.
  [[nodiscard]] virtual std::optional<OverlayId> open(const OverlayRequest& request, std::string& error) = 0;
  // Rebuilds a pooled window for a new cycle; shown unless frozen. False when it is gone.
  [[nodiscard]] virtual bool reuse(OverlayId window, const OverlayRequest& request, std::string& error) = 0;
  // Readies a window opened hidden for a quick first showing (start-up's prewarmed overlay): what its
  // first showing would otherwise make and touch, it makes and touches now.
  virtual void warm(OverlayId /*window*/) {}
  // Shows a window opened hidden (grabs and paints its display first); activates it when asked.
  virtual void show(OverlayId window, bool activate) = 0;
  // Unmaps the window, 1 x 1, holding no frame. False when it is gone.
  [[nodiscard]] virtual bool park(OverlayId window) = 0;
  virtual void close(OverlayId window) = 0;
  // The countdown of a timer capture began: the cycle's timer overlays commit and keep showing the chosen
  // area, which the overlay leaves open so the live screen shows through it, until the cycle ends.
  virtual void start_timer() {}
  // A recording runs over `area` (device pixels): the cycle's recording overlays commit, and the one whose
  // display holds the area's centre leaves the area open (the recording sees the live screen there).
  virtual void apply_recording_area(const CaptureRect& /*area*/) {}
  // X11 cannot leave a window out of a capture: unmaps every overlay on screen and waits until the server
  // has processed it, so a grab that follows sees none of them. The cycle keeps its windows.
  virtual void unmap_for_grab() {}
  // Frees what parked windows keep for a quick next showing (their grab buffers and backing stores); the
  // application is idle.
  virtual void trim() {}
  // Escape in an overlay calls this (set by the coordinator).
  std::function<void(OverlayId)> on_escape;
  // What a press or drag in an overlay chose, with the overlay's capture mode (set by the coordinator):
  // an area as a device rectangle on the desktop, its whole display, or a window of the daemon's list.
  std::function<void(OverlayId, const DisplayRegion&, CaptureMode mode)> on_confirm;
  std::function<void(OverlayId, const DisplayBounds&, CaptureMode mode)> on_pick_display;
  std::function<void(OverlayId, const WindowInfo&, const DisplayBounds&, CaptureMode mode)> on_pick_window;
  // An overlay needs the daemon's window list; it takes it back through `deliver_window_list`.
  std::function<void(OverlayId, std::uint64_t generation)> on_window_list_needed;
  // A list for the overlay's picker; dropped unless `generation` is still the one it asked under.
  virtual void deliver_window_list(OverlayId, std::uint64_t /*generation*/, std::vector<WindowInfo>) {}
  // The colour picker of an overlay needs its display's picture, asked for under `generation`; it takes it
  // back through `deliver_color_frame` (null: the picture could not be read).
  std::function<void(OverlayId, std::uint64_t generation, const DisplayBounds&)> on_color_frame_needed;
  virtual void deliver_color_frame(OverlayId, std::uint64_t /*generation*/,
                                   std::shared_ptr<const OverlayFrame> /*frame*/) {}
  // The picture the window painted under itself (taken before it was mapped), for a picker on the live
  // screen, where a grab now would contain the overlay; null when it has none.
  virtual std::shared_ptr<const OverlayFrame> painted_frame(OverlayId) { return nullptr; }
  // A colour clicked in a picker, as "#rrggbb".
  std::function<void(OverlayId, const std::string& color)> on_color_picked;
  // The all-in-one's remembered (screenshot, record) targets, and a new choice to remember.
  std::function<std::pair<CaptureTarget, CaptureTarget>()> remembered_targets;
  std::function<void(AllInOneMode mode, CaptureTarget target)> on_all_in_one_choice;
  // The application trace, when it is on (set by the coordinator): "overlay" lines for benchmarks.
  std::function<void(std::string_view kind, std::string_view detail)> trace;
};

}  // namespace kestrova
