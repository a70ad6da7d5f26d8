#pragma once
// The view state of one capture overlay and what its pointer and keys do: the area drag, Escape, the
// window, display and colour picks, and the confirmation that turns a selection into a capture. No
// window here: the Qt view feeds it events in logical pixels relative to its display, paints what it
// holds, and carries out the effects it asks for.
//
// Main thread only (the overlay window's).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/capture/area_selection.h"
#include "app/capture/capture_mode.h"
#include "app/capture/overlay_host.h"
#include "app/daemon/daemon_results.h"
#include "common/contract/requests.h"
#include "common/geometry/screen_rect.h"

namespace kestrova {

// An overlay that is no all-in-one overlay; one that serves no capture (parked, or committed to a timer).
inline constexpr AllInOneMode kNoAllInOne{255};
inline constexpr CaptureMode kNoCaptureMode{255};

// Where the overlay's display lies in device pixels (X root coordinates), each edge rounded by itself.
[[nodiscard]] CaptureRect display_capture_target(const DisplayBounds& display);

// A window's bounds from the daemon's list as whole root pixels (NaN 0, saturating).
[[nodiscard]] CaptureRect window_device_rect(const WindowBounds& bounds);

// The visible part of an overlay window of `width` x `height` device pixels whose `selection` (logical
// pixels, scale `scale`) is a hole: the hole's edges rounded to device pixels, grown by ceil(scale) on
// every side and kept in the window; the rectangles around it. Nullopt without a selection: the whole
// window shows.
[[nodiscard]] std::optional<std::vector<ScreenRect>> overlay_region_with_hole(
    const std::optional<SelectionRect>& selection, double scale, std::int32_t width, std::int32_t height);

// What the overlay asks of its host. Unset effects are skipped.
struct AreaOverlayEffects {
  std::function<void()> redraw;
  // A selection confirmed: the device rectangle on the desktop and the display it lies on.
  std::function<void(const DisplayRegion& region, CaptureMode mode)> confirm_area;
  std::function<void(const WindowInfo& window, CaptureMode mode)> pick_window;
  std::function<void(CaptureMode mode)> pick_display;
  // A colour click: the pixel under the pointer.
  std::function<void(std::uint8_t r, std::uint8_t g, std::uint8_t b)> pick_color;
  // Escape with nothing of the overlay's own to close: the cycle ends.
  std::function<void(CaptureMode mode)> cancel;
  // The colour picker ended here (Escape, a mode change): the others follow.
  std::function<void()> color_picker_ended;
  // The window picker needs the daemon's list, tagged with `generation`.
  std::function<void(std::uint64_t generation)> request_window_list;
  // The all-in-one's mode or target changed here: remember it and tell the other overlays.
  std::function<void()> mode_changed;
};

// The state record of one overlay, rebuilt by `reset` for each cycle.
class AreaOverlay {
 public:
  explicit AreaOverlay(AreaOverlayEffects effects = {});

  // A new role over `display`; everything else starts empty. `remembered` are the all-in-one's
  // remembered screenshot and record targets.
  void reset(const OverlayRequest& request, CaptureTarget remembered_screenshot = CaptureTarget::Area,
             CaptureTarget remembered_record = CaptureTarget::Area);
  void park();

  void on_pointer_down(SelectionPoint event);
  void on_pointer_move(SelectionPoint event);
  void on_pointer_up(SelectionPoint event);
  void on_escape();
  void confirm_selection();
  // All-in-one: a mode or target change clears the selection.
  void reset_selection();

  // A window list for the picker; dropped unless `generation` is the current one.
  bool apply_window_list(std::uint64_t generation, std::vector<WindowInfo> windows);
  // Index of the first window holding the point (logical, not snapped), by id of the topmost holder.
  [[nodiscard]] std::optional<std::size_t> window_at_point(SelectionPoint p) const;

  // The colour picker: `start` raises the generation the image must carry.
  std::uint64_t start_color_picker();
  void cancel_color_picker();
  // Silently off (another overlay's picker ended).
  void stop_color_picker();
  // The display image of start `generation`; dropped unless still picking under that start.
  bool apply_frame(std::uint64_t generation, std::shared_ptr<const OverlayFrame> frame);
  // Still picking under the start that asked for `generation`'s picture.
  [[nodiscard]] bool picker_current(std::uint64_t generation) const {
    return color_picking_ && generation == picker_generation_;
  }

  // Mode and target of an all-in-one overlay.
  void set_mode(AllInOneMode mode);
  void set_target(CaptureTarget target);
  // Another overlay's choice; true when it changed anything here.
  bool adopt_mode(AllInOneMode mode, CaptureTarget target, CaptureTarget screenshot_target,
                  CaptureTarget record_target);

  // Committed: only the dimming around the selection (or the whole display) is drawn; presses and
  // releases are ignored. Escape still ends the cycle: nothing behind the handed-on selection may be up
  // to close it.
  void commit(std::optional<SelectionRect> selection = std::nullopt);
  // The countdown of a timer capture began: a timer overlay commits with its selection. True when it did.
  bool start_timer();
  // A recording runs over the device rectangle `area`: a recording overlay commits, with the area as its
  // selection when the area's centre lies on its display, else with none. True when it did.
  bool apply_recording_area(const CaptureRect& area);

  [[nodiscard]] const DisplayBounds& display() const { return display_; }
  [[nodiscard]] float width() const { return static_cast<float>(display_.width); }
  [[nodiscard]] float height() const { return static_cast<float>(display_.height); }
  [[nodiscard]] float scale() const { return selection_.scale(); }
  [[nodiscard]] const std::optional<SelectionRect>& selection() const { return selection_.selection(); }
  [[nodiscard]] DragKind drag() const { return selection_.drag(); }
  [[nodiscard]] OverlayCursor cursor() const { return cursor_; }
  [[nodiscard]] const std::optional<SelectionPoint>& pointer() const { return pointer_; }
  [[nodiscard]] CaptureMode capture_mode() const { return capture_mode_; }
  [[nodiscard]] AllInOneMode all_in_one_mode() const { return all_in_one_mode_; }
  [[nodiscard]] bool all_in_one() const { return all_in_one_mode_ != kNoAllInOne; }
  [[nodiscard]] CaptureTarget target() const { return target_; }
  [[nodiscard]] CaptureTarget screenshot_target() const { return screenshot_target_; }
  [[nodiscard]] CaptureTarget record_target() const { return record_target_; }
  [[nodiscard]] bool window_pick() const { return window_pick_; }
  [[nodiscard]] bool display_pick() const { return display_pick_; }
  [[nodiscard]] bool color_picking() const { return color_picking_; }
  [[nodiscard]] bool committed() const { return committed_; }
  // The overlay stands by while a timer's countdown or a recording runs: those own Escape and the
  // keyboard, so the overlay ignores the key and lets the keyboard go.
  [[nodiscard]] bool standing_by() const { return standing_by_; }
  // Whether the overlay's window holds the keyboard while it shows.
  [[nodiscard]] bool takes_keyboard() const { return !parked_ && !standing_by_; }
  [[nodiscard]] bool parked() const { return parked_; }
  [[nodiscard]] const std::vector<WindowInfo>& windows() const { return windows_; }
  [[nodiscard]] std::optional<std::size_t> hovered_window() const { return hovered_window_; }
  [[nodiscard]] std::uint64_t list_generation() const { return list_generation_; }
  [[nodiscard]] const std::shared_ptr<const OverlayFrame>& frame_image() const { return frame_image_; }
  // The all-in-one bar is drawn.
  [[nodiscard]] bool bar_shown() const { return all_in_one() && !committed_ && !color_picking_; }
  // Picks the whole display with a click (the picker, or the all-in-one's full-screen target).
  [[nodiscard]] bool picks_display() const {
    return display_pick_ || (all_in_one() && target_ == CaptureTarget::FullScreen);
  }

  // Whether the target menu of the bar is open: presses and Escape go to it (the bar sets this).
  bool menu_open = false;
  std::function<void()> close_menu;
  // Whether the pointer is over this overlay's window (the view keeps it).
  bool hovered = false;

 private:
  void redraw() const;
  void press_window(SelectionPoint event);
  void press_color(SelectionPoint event);

  AreaOverlayEffects effects_;
  DisplayBounds display_{};
  AreaSelection selection_{0, 0, 1};
  std::optional<SelectionPoint> pointer_;
  OverlayCursor cursor_ = OverlayCursor::Crosshair;
  CaptureMode capture_mode_ = CaptureMode::Area;
  AllInOneMode all_in_one_mode_ = kNoAllInOne;
  CaptureTarget target_ = CaptureTarget::Area;
  CaptureTarget screenshot_target_ = CaptureTarget::Area;
  CaptureTarget record_target_ = CaptureTarget::Area;
  bool window_pick_ = false;
  bool display_pick_ = false;
  bool color_picking_ = false;
  bool committed_ = false;
  bool standing_by_ = false;
  bool parked_ = false;
  std::vector<WindowInfo> windows_;
  std::optional<std::size_t> hovered_window_;
  std::uint64_t list_generation_ = 0;
  std::uint64_t picker_generation_ = 0;
  std::shared_ptr<const OverlayFrame> frame_image_;
};

// The colour picker's pointer-to-pixel mapping: the pointer scaled from the overlay's logical size to
// the image's, rounded half away from zero, kept inside the image.
struct FramePixel {
  std::uint32_t column = 0;
  std::uint32_t row = 0;
  bool operator==(const FramePixel&) const = default;
};
[[nodiscard]] FramePixel pointer_to_frame_pixel(std::uint32_t image_width, std::uint32_t image_height,
                                                SelectionPoint pointer, float overlay_width,
                                                float overlay_height);

}  // namespace kestrova
