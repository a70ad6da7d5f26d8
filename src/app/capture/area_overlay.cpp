/*
 * Holds the state of a capture overlay on one display and turns pointer and key input into calls
 * on the optional callbacks in `effects_`. `reset` starts a session from a request and `park`
 * empties the overlay until the next `reset`; in between, the mode and target decide whether a
 * press picks a colour, a window, a display or starts a drag. Window lists and colour picker
 * frames arrive later and are accepted only with the current generation number. Selections and
 * pointers are in overlay units relative to the display, while captures and window bounds are in
 * device pixels, so the code converts by the display scale.
 */
#include "app/capture/area_overlay.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/capture/capture_mode.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Rounded half away from zero; NaN is 0 and values beyond 32 bits saturate.
std::int32_t round_i32(double v) {
  // Both NaN and the range are dealt with before the cast, because converting such a double to an
  // integer is undefined.
  if (std::isnan(v)) return 0;
  constexpr double kMin = std::numeric_limits<std::int32_t>::min();
  constexpr double kMax = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::round(std::clamp(v, kMin, kMax)));
}

std::int32_t saturating_sub(std::int32_t a, std::int32_t b) {
  // Subtracted in 64 bits, so 2147483647 minus -1 ends at the 32-bit maximum instead of
  // overflowing.
  const std::int64_t d = static_cast<std::int64_t>(a) - b;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

CaptureMode capture_mode_of(AllInOneMode all_in_one) {
  switch (all_in_one) {
    case AllInOneMode::Record:
      return CaptureMode::Recording;
    case AllInOneMode::Text:
      return CaptureMode::Text;
    // A screenshot is Area whatever it aims at; the window or full-screen choice is kept apart in
    // `target_`.
    default:
      return CaptureMode::Area;
  }
}

std::uint32_t frame_index(double v, std::uint32_t size) {
  if (std::isnan(v) || v < 0) return 0;
  const double rounded = std::round(v);
  // Size 0 is handled apart because `size - 1` would wrap to a huge index. For size 1920, 1919.6
  // rounds to 1920 and is pulled back to 1919.
  const double last = size == 0 ? 0 : static_cast<double>(size - 1);
  return static_cast<std::uint32_t>(std::min(rounded, last));
}

}  // namespace

CaptureRect display_capture_target(const DisplayBounds& display) {
  const double s = std::max(display.scale, 0.01);
  const std::int32_t left = round_i32(display.x * s);
  const std::int32_t top = round_i32(display.y * s);
  // The far edges are rounded, not the size, so a neighbour at the same scale starts exactly where
  // this display ends. With x 1, width 1 and scale 1.5 the edges are 2 and 3, giving width 1,
  // where rounding 1.5 alone would give 2.
  const std::int32_t right = round_i32((static_cast<double>(display.x) + display.width) * s);
  const std::int32_t bottom = round_i32((static_cast<double>(display.y) + display.height) * s);
  return CaptureRect{left, top, saturating_sub(right, left), saturating_sub(bottom, top)};
}

CaptureRect window_device_rect(const WindowBounds& b) {
  // No scale is applied: window bounds are already in device pixels, which `window_at_point`
  // relies on too.
  return CaptureRect{round_i32(b.x), round_i32(b.y), round_i32(b.width), round_i32(b.height)};
}

std::optional<std::vector<ScreenRect>> overlay_region_with_hole(const std::optional<SelectionRect>& selection,
                                                                double scale, std::int32_t width,
                                                                std::int32_t height) {
  // No selection is told apart from an empty list, which results when the grown hole covers the
  // whole area.
  if (!selection) return std::nullopt;
  const double s = std::max(scale, 0.01);
  // The hole is widened by at least one overlay unit on each side. At scale 1.5 this is 2 pixels:
  // a selection from 10 to 110 becomes 15 to 165, then 13 to 167, cut to the overlay's bounds.
  const std::int64_t grow = static_cast<std::int64_t>(std::ceil(s));
  const auto edge = [&](double v, std::int64_t by, std::int32_t limit) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{round_i32(v * s)} + by, 0, limit));
  };
  const std::int32_t left = edge(selection->x, -grow, width);
  const std::int32_t top = edge(selection->y, -grow, height);
  const std::int32_t right = edge(static_cast<double>(selection->x) + selection->width, grow, width);
  const std::int32_t bottom = edge(static_cast<double>(selection->y) + selection->height, grow, height);
  // Rectangles are left, top, right, bottom. The upper and lower bands take the full width and the
  // side bands only the height between them, so none overlap.
  std::vector<ScreenRect> around{
      {0, 0, width, top}, {0, bottom, width, height}, {0, top, left, bottom}, {right, top, width, bottom}};
  std::erase_if(around, [](const ScreenRect& r) { return r.empty(); });
  return around;
}

FramePixel pointer_to_frame_pixel(std::uint32_t image_width, std::uint32_t image_height,
                                  SelectionPoint pointer, float overlay_width, float overlay_height) {
  // Mapped by proportion, so the image may have another resolution than the overlay: 960 of 1920
  // lands on column 1920 of 3840. The floor of 1 avoids dividing by zero.
  const double column = static_cast<double>(pointer.x) * image_width / std::max(overlay_width, 1.0F);
  const double row = static_cast<double>(pointer.y) * image_height / std::max(overlay_height, 1.0F);
  return FramePixel{frame_index(column, image_width), frame_index(row, image_height)};
}

AreaOverlay::AreaOverlay(AreaOverlayEffects effects) : effects_(std::move(effects)) {}

void AreaOverlay::redraw() const {
  if (effects_.redraw) effects_.redraw();
}

void AreaOverlay::reset(const OverlayRequest& request, CaptureTarget remembered_screenshot,
                        CaptureTarget remembered_record) {
  KESTROVA_CHECK_UI_THREAD();
  display_ = request.display;
  selection_ = AreaSelection(static_cast<float>(display_.width), static_cast<float>(display_.height),
                             static_cast<float>(display_.scale));
  pointer_.reset();
  committed_ = false;
  standing_by_ = false;
  parked_ = false;
  color_picking_ = false;
  frame_image_.reset();
  windows_.clear();
  hovered_window_.reset();
  menu_open = false;
  // Answers to requests from an earlier session now carry an old number and are refused.
  ++list_generation_;
  ++picker_generation_;
  window_pick_ = request.role == OverlayRole::WindowPicker;
  display_pick_ = request.role == OverlayRole::DisplayPicker;
  cursor_ = display_pick_ ? OverlayCursor::Arrow : OverlayCursor::Crosshair;
  all_in_one_mode_ = kNoAllInOne;
  capture_mode_ = request.mode;
  target_ = CaptureTarget::Area;
  if (request.role == OverlayRole::AllInOne) {
    all_in_one_mode_ = request.all_in_one;
    capture_mode_ = capture_mode_of(request.all_in_one);
    screenshot_target_ = remembered_screenshot;
    record_target_ = remembered_record;
    target_ = request.all_in_one == AllInOneMode::Text ? CaptureTarget::Area : request.target;
    // The requested target replaces the remembered one for its own mode, so switching away and
    // back returns to it.
    if (request.all_in_one == AllInOneMode::Screenshot) screenshot_target_ = request.target;
    if (request.all_in_one == AllInOneMode::Record) record_target_ = request.target;
    // Needs `target_` set above. For the window target it requests the list itself, which is why
    // the fetch below is skipped when `window_pick_` is on.
    reset_selection();
    // Fetched at once so a later switch to the window target can hit-test straight away.
    if (!window_pick_ && request.all_in_one != AllInOneMode::Text && effects_.request_window_list)
      effects_.request_window_list(list_generation_);
  } else if (window_pick_ && effects_.request_window_list) {
    effects_.request_window_list(list_generation_);
  }
  redraw();
}

void AreaOverlay::park() {
  KESTROVA_CHECK_UI_THREAD();
  // Makes lists and frames still on their way arrive outdated, so they cannot refill the parked
  // overlay.
  ++list_generation_;
  ++picker_generation_;
  window_pick_ = false;
  display_pick_ = false;
  color_picking_ = false;
  windows_.clear();
  hovered_window_.reset();
  frame_image_.reset();
  all_in_one_mode_ = kNoAllInOne;
  capture_mode_ = kNoCaptureMode;
  menu_open = false;
  selection_.set_selection(std::nullopt);
  committed_ = false;
  standing_by_ = false;
  pointer_.reset();
  cursor_ = OverlayCursor::Crosshair;
  parked_ = true;
  redraw();
}

void AreaOverlay::reset_selection() {
  KESTROVA_CHECK_UI_THREAD();
  selection_.set_selection(std::nullopt);
  hovered_window_.reset();
  // Cursor and window picking both follow from `target_`, so callers must assign it before calling
  // this.
  cursor_ = target_ == CaptureTarget::FullScreen ? OverlayCursor::Arrow : OverlayCursor::Crosshair;
  window_pick_ = target_ == CaptureTarget::Window;
  if (window_pick_) {
    // `windows_` stays as it was until the new list arrives, so hit-testing can go on with the
    // former one.
    ++list_generation_;
    if (effects_.request_window_list) effects_.request_window_list(list_generation_);
  }
}

void AreaOverlay::on_pointer_down(SelectionPoint event) {
  KESTROVA_CHECK_UI_THREAD();
  if (committed_ || parked_) return;
  // The colour picker takes a press ahead of an open menu, which otherwise swallows it.
  if (color_picking_) {
    press_color(event);
    return;
  }
  if (menu_open) return;
  if (window_pick_) {
    press_window(event);
    return;
  }
  if (picks_display()) {
    if (effects_.pick_display) effects_.pick_display(capture_mode_);
    return;
  }
  selection_.press(event);
  cursor_ = selection_.cursor();
  redraw();
}

void AreaOverlay::on_pointer_move(SelectionPoint event) {
  KESTROVA_CHECK_UI_THREAD();
  if (parked_) return;
  if (!pointer_ || *pointer_ != event) {
    pointer_ = event;
    // Without a selection a bare move repaints here; in the other cases the branches below decide
    // whether anything changed.
    if (!window_pick_ && !picks_display() && !selection_.selection()) redraw();
  }
  if (color_picking_) {
    if (cursor_ != OverlayCursor::Crosshair) {
      cursor_ = OverlayCursor::Crosshair;
      redraw();
    }
    return;
  }
  if (picks_display()) return;
  if (window_pick_) {
    const auto hovered = window_at_point(event);
    if (hovered != hovered_window_) {
      hovered_window_ = hovered;
      redraw();
    }
    return;
  }
  if (selection_.move(event)) {
    cursor_ = selection_.cursor();
    redraw();
    return;
  }
  // `move` may report no change while the cursor still differs, so the cursor is compared
  // separately.
  if (selection_.cursor() != cursor_) {
    cursor_ = selection_.cursor();
    redraw();
  }
}

void AreaOverlay::on_pointer_up(SelectionPoint event) {
  KESTROVA_CHECK_UI_THREAD();
  if (committed_ || window_pick_ || parked_) return;
  const ReleaseAction action = selection_.release(event, capture_mode_ == CaptureMode::Recording);
  if (action == ReleaseAction::Nothing) return;
  cursor_ = selection_.cursor();
  if (action == ReleaseAction::Confirm) confirm_selection();
  redraw();
}

void AreaOverlay::confirm_selection() {
  KESTROVA_CHECK_UI_THREAD();
  const auto rect = selection_device_rect(selection_.selection(), static_cast<float>(display_.x),
                                          static_cast<float>(display_.y), scale());
  if (!rect) return;
  const CaptureRect origin = display_capture_target(display_);
  DisplayRegion region{.rect = *rect,
                       .scale_factor = std::max(display_.scale, 0.01),
                       .display_origin_x = origin.x,
                       .display_origin_y = origin.y,
                       .display_id = display_.id};
  // The state changes before the callback runs, so it already sees the overlay committed and out
  // of all-in-one. `capture_mode_` stays Recording, which `apply_recording_area` requires.
  if (capture_mode_ == CaptureMode::Recording && all_in_one()) {
    all_in_one_mode_ = kNoAllInOne;
    committed_ = true;
  }
  if (effects_.confirm_area) effects_.confirm_area(region, capture_mode_);
}

void AreaOverlay::on_escape() {
  KESTROVA_CHECK_UI_THREAD();
  // A committed overlay still leaves on Escape: a recording area handed on waits for controls that may
  // never come up, and the overlay must not stay over the desktop with no way out.
  if (standing_by_ || parked_) return;
  // Escape undoes one layer per press: first the menu, then the colour picker, and only then the
  // capture.
  if (menu_open) {
    menu_open = false;
    if (close_menu) close_menu();
    redraw();
    return;
  }
  if (color_picking_) {
    cancel_color_picker();
    return;
  }
  if (effects_.cancel) effects_.cancel(capture_mode_);
}

std::optional<std::size_t> AreaOverlay::window_at_point(SelectionPoint p) const {
  const double s = std::max(display_.scale, 0.01);
  // The pointer is moved to desktop coordinates before scaling: 100 on a display at x 1920 with
  // scale 1.5 becomes 3030.
  const double x = (static_cast<double>(p.x) + display_.x) * s;
  const double y = (static_cast<double>(p.y) + display_.y) * s;
  for (const WindowInfo& w : windows_) {
    const WindowBounds& b = w.bounds;
    // The right and bottom edges are outside, so windows that touch do not share a pixel. Where
    // windows overlap, the earlier one in the list wins.
    if (x >= b.x && y >= b.y && x < b.x + b.width && y < b.y + b.height) {
      // Gives the first entry with this id, so a window listed twice has one index and hovering
      // across its entries does not count as a change.
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        if (windows_[i].window_id == w.window_id) return i;
      }
    }
  }
  return std::nullopt;
}

bool AreaOverlay::apply_window_list(std::uint64_t generation, std::vector<WindowInfo> windows) {
  KESTROVA_CHECK_UI_THREAD();
  if (generation != list_generation_) return false;
  // All-in-one takes a list under any target but not in Text mode, keeping it ready for a switch
  // to windows; otherwise only window picking takes one.
  if (all_in_one()) {
    if (all_in_one_mode_ == AllInOneMode::Text) return false;
  } else if (!window_pick_) {
    return false;
  }
  windows_ = std::move(windows);
  // The hover is an index into the list just replaced.
  hovered_window_.reset();
  redraw();
  return true;
}

void AreaOverlay::press_window(SelectionPoint event) {
  // Hit-tested again from the press itself, as the hover may be missing or date from an earlier
  // position.
  hovered_window_ = window_at_point(event);
  redraw();
  if (!hovered_window_) return;
  if (effects_.pick_window) effects_.pick_window(windows_[*hovered_window_], capture_mode_);
}

void AreaOverlay::press_color(SelectionPoint event) {
  // Until a frame has been applied, a press picks nothing and the picker stays on.
  if (!frame_image_ || frame_image_->width == 0 || frame_image_->height == 0) return;
  const SelectionPoint p = selection_.pointer_point(event);
  const FramePixel pixel =
      pointer_to_frame_pixel(frame_image_->width, frame_image_->height, p, width(), height());
  // Four bytes per pixel, row by row: column 2 of row 1 in a frame 10 wide starts at byte 48. The
  // check below covers a buffer shorter than its stated size.
  const std::size_t at = (static_cast<std::size_t>(pixel.row) * frame_image_->width + pixel.column) * 4;
  if (at + 4 > frame_image_->rgba.size()) return;
  if (effects_.pick_color)
    effects_.pick_color(frame_image_->rgba[at], frame_image_->rgba[at + 1], frame_image_->rgba[at + 2]);
}

std::uint64_t AreaOverlay::start_color_picker() {
  KESTROVA_CHECK_UI_THREAD();
  color_picking_ = true;
  // Dropped so that a press cannot read a colour from an earlier picture before the new frame
  // arrives.
  frame_image_.reset();
  ++picker_generation_;
  cursor_ = OverlayCursor::Crosshair;
  redraw();
  return picker_generation_;
}

void AreaOverlay::stop_color_picker() {
  KESTROVA_CHECK_UI_THREAD();
  if (!color_picking_) return;
  color_picking_ = false;
  frame_image_.reset();
  redraw();
}

void AreaOverlay::cancel_color_picker() {
  KESTROVA_CHECK_UI_THREAD();
  if (!color_picking_) return;
  // Stopped before the callback, so it finds the picker already off. `stop_color_picker` on its
  // own ends it without notice.
  stop_color_picker();
  if (effects_.color_picker_ended) effects_.color_picker_ended();
}

bool AreaOverlay::apply_frame(std::uint64_t generation, std::shared_ptr<const OverlayFrame> frame) {
  KESTROVA_CHECK_UI_THREAD();
  // The number alone is not enough: stopping leaves it unchanged, so a frame landing after a stop
  // is refused by the flag.
  if (!color_picking_ || generation != picker_generation_) return false;
  frame_image_ = std::move(frame);
  redraw();
  return true;
}

void AreaOverlay::set_mode(AllInOneMode mode) {
  KESTROVA_CHECK_UI_THREAD();
  if (menu_open) {
    menu_open = false;
    if (close_menu) close_menu();
  }
  cancel_color_picker();
  all_in_one_mode_ = mode;
  // Screenshot and Record return to their own last target; Text works on an area only.
  target_ = mode == AllInOneMode::Screenshot ? screenshot_target_
            : mode == AllInOneMode::Record   ? record_target_
                                             : CaptureTarget::Area;
  capture_mode_ = capture_mode_of(mode);
  reset_selection();
  if (effects_.mode_changed) effects_.mode_changed();
  redraw();
}

void AreaOverlay::set_target(CaptureTarget target) {
  KESTROVA_CHECK_UI_THREAD();
  // Only these two modes have a target to choose.
  if (all_in_one_mode_ != AllInOneMode::Screenshot && all_in_one_mode_ != AllInOneMode::Record) return;
  menu_open = false;
  cancel_color_picker();
  target_ = target;
  (all_in_one_mode_ == AllInOneMode::Record ? record_target_ : screenshot_target_) = target;
  reset_selection();
  if (effects_.mode_changed) effects_.mode_changed();
  redraw();
}

bool AreaOverlay::adopt_mode(AllInOneMode mode, CaptureTarget target, CaptureTarget screenshot_target,
                             CaptureTarget record_target) {
  if (!all_in_one()) return false;
  // Returning early matters because `reset_selection` would discard the current selection even
  // though nothing changed.
  if (mode == all_in_one_mode_ && target == target_ && screenshot_target == screenshot_target_ &&
      record_target == record_target_)
    return false;
  all_in_one_mode_ = mode;
  target_ = target;
  screenshot_target_ = screenshot_target;
  record_target_ = record_target;
  capture_mode_ = capture_mode_of(mode);
  reset_selection();
  // `mode_changed` is not called here, unlike in `set_mode`, so a handler that passes the mode on
  // to other overlays through this method starts no loop.
  redraw();
  return true;
}

bool AreaOverlay::start_timer() {
  KESTROVA_CHECK_UI_THREAD();
  if (capture_mode_ != CaptureMode::Timer) return false;
  // Clearing the mode makes a second call return false; standing by makes `on_escape` ignore the
  // key.
  capture_mode_ = kNoCaptureMode;
  standing_by_ = true;
  commit();
  return true;
}

bool AreaOverlay::apply_recording_area(const CaptureRect& area) {
  KESTROVA_CHECK_UI_THREAD();
  if (capture_mode_ != CaptureMode::Recording) return false;
  const CaptureRect display = display_capture_target(display_);
  // The centre decides which display owns the area. From 1800 with width 400 it is 2000, so a
  // display starting at 1920 takes it and one ending there does not.
  const double cx = area.x + area.width / 2.0;
  const double cy = area.y + area.height / 2.0;
  const bool here = cx >= display.x && cy >= display.y &&
                    cx < static_cast<double>(display.x) + display.width &&
                    cy < static_cast<double>(display.y) + display.height;
  std::optional<SelectionRect> selection;
  if (here) {
    const double s = std::max(display_.scale, 0.01);
    // Back from device pixels to overlay units: area x 3000 on a display at 1920 with scale 1.25
    // gives (3000 - 2400) / 1.25 = 480.
    selection = SelectionRect{static_cast<float>((area.x - display_.x * s) / s),
                              static_cast<float>((area.y - display_.y * s) / s),
                              static_cast<float>(area.width / s), static_cast<float>(area.height / s)};
  }
  // When the area lies on another display this clears the selection, yet the overlay still commits
  // and stands by.
  selection_.set_selection(selection);
  standing_by_ = true;
  commit();
  return true;
}

void AreaOverlay::commit(std::optional<SelectionRect> selection) {
  KESTROVA_CHECK_UI_THREAD();
  committed_ = true;
  // Without an argument the current selection is kept, as `apply_recording_area` needs after
  // setting its own.
  if (selection) selection_.set_selection(selection);
  selection_.set_selection(selection_.selection());  // ends a drag
  pointer_.reset();
  redraw();
}

}  // namespace kestrova
