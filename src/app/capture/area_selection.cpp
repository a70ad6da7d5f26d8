/*
 * Turns pointer positions into a selection rectangle in logical pixels and, on request, into whole
 * device pixels. A press chooses between resizing, moving and drawing anew, and stores the handle
 * or anchor that the later steps read. Moves and the release both go through the same drag update,
 * so the release position counts too; the release then ends the drag and tells the caller what to
 * do. Positions are snapped and clamped to the display before any hit test or drag arithmetic sees
 * them. The device conversion at the end keeps no state and works on the global position in double
 * precision.
 */
#include "app/capture/area_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrova {
namespace {

constexpr float kMinResizeGap = 20.0F;     // a dragged edge stops this far from the opposite one
constexpr float kMinNewSelection = 10.0F;  // a new selection this narrow or low is a click, not a drag
// Logical pixels, inclusive: exactly 4 by 4 still gives a device rectangle, while a newly drawn
// selection must exceed 10 on both sides to survive its release.
constexpr float kMinConfirmed = 4.0F;

// All four edges belong to the box. A NaN coordinate fails the comparisons and lies in no box.
bool in_box(SelectionPoint p, float left, float right, float top, float bottom) {
  return p.x >= left && p.x <= right && p.y >= top && p.y <= bottom;
}

bool moves_left(SelectionHandle h) {
  return h == SelectionHandle::TopLeft || h == SelectionHandle::BottomLeft || h == SelectionHandle::Left;
}
bool moves_right(SelectionHandle h) {
  return h == SelectionHandle::TopRight || h == SelectionHandle::Right || h == SelectionHandle::BottomRight;
}
bool moves_top(SelectionHandle h) {
  return h == SelectionHandle::TopLeft || h == SelectionHandle::Top || h == SelectionHandle::TopRight;
}
bool moves_bottom(SelectionHandle h) {
  return h == SelectionHandle::BottomRight || h == SelectionHandle::Bottom ||
         h == SelectionHandle::BottomLeft;
}

OverlayCursor handle_cursor(SelectionHandle h) {
  switch (h) {
    case SelectionHandle::Top:
    case SelectionHandle::Bottom:
      return OverlayCursor::ResizeUpDown;
    case SelectionHandle::Right:
    case SelectionHandle::Left:
      return OverlayCursor::ResizeLeftRight;
    case SelectionHandle::TopLeft:
    case SelectionHandle::BottomRight:
      return OverlayCursor::ResizeDiagonalDown;
    case SelectionHandle::TopRight:
    case SelectionHandle::BottomLeft:
      return OverlayCursor::ResizeDiagonalUp;
    case SelectionHandle::None:
      break;
  }
  return OverlayCursor::Crosshair;
}

bool contains(const SelectionRect& r, SelectionPoint p) {
  return in_box(p, r.x, r.x + r.width, r.y, r.y + r.height);
}

// Rounded half away from zero into 64 bits; NaN is 0, beyond range the limit.
std::int64_t round_saturated(double v) {
  // Must come before the clamp, which passes NaN through; casting NaN to an integer is undefined.
  if (std::isnan(v)) return 0;
  // Just under the largest 64-bit value, about 9.22e18, so the cast cannot overflow.
  constexpr double kMax = 9.2e18;
  return static_cast<std::int64_t>(std::round(std::clamp(v, -kMax, kMax)));
}

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

SelectionHandle selection_handle_at(const SelectionRect& s, SelectionPoint p) {
  const float r = s.x + s.width;
  const float b = s.y + s.height;
  const float cx = (s.x + r) / 2;
  const float cy = (s.y + b) / 2;
  struct Box {
    SelectionHandle handle;
    float left, right, top, bottom;
  };
  // Corner boxes reach 12 px out and 16 in; edge bars reach 12 px to either side of the edge and
  // 32 px from its middle. A long edge therefore has stretches without a handle: with x 100 and
  // width 300 the top bar spans 218 to 282 and the left corner ends at 116, so a press at 150 just
  // inside the edge moves the selection.
  const Box boxes[] = {
      {SelectionHandle::TopLeft, s.x - 12, s.x + 16, s.y - 12, s.y + 16},
      {SelectionHandle::TopRight, r - 16, r + 12, s.y - 12, s.y + 16},
      {SelectionHandle::BottomRight, r - 16, r + 12, b - 16, b + 12},
      {SelectionHandle::BottomLeft, s.x - 12, s.x + 16, b - 16, b + 12},
      {SelectionHandle::Top, cx - 32, cx + 32, s.y - 12, s.y + 12},
      {SelectionHandle::Right, r - 12, r + 12, cy - 32, cy + 32},
      {SelectionHandle::Bottom, cx - 32, cx + 32, b - 12, b + 12},
      {SelectionHandle::Left, s.x - 12, s.x + 12, cy - 32, cy + 32},
  };
  // On a small selection the boxes overlap and the table's order decides: with x 100 and width 20,
  // a point at x 110 on the top edge lies in both top corner boxes and gives TopLeft.
  for (const Box& box : boxes) {
    if (in_box(p, box.left, box.right, box.top, box.bottom)) return box.handle;
  }
  return SelectionHandle::None;
}

OverlayCursor cursor_at(const std::optional<SelectionRect>& selection, SelectionPoint p) {
  if (!selection) return OverlayCursor::Crosshair;
  const SelectionHandle handle = selection_handle_at(*selection, p);
  if (handle != SelectionHandle::None) return handle_cursor(handle);
  return contains(*selection, p) ? OverlayCursor::OpenHand : OverlayCursor::Crosshair;
}

// The floor keeps 1 / scale_ finite for a zero or negative factor.
AreaSelection::AreaSelection(float width, float height, float scale)
    : width_(width), height_(height), scale_(std::max(scale, 0.01F)) {}

// With width 1920 and scale 2 a device pixel is 0.5 logical pixels, so positions from 1919.5 on
// become 1920 and a drag can take in the last column.
SelectionPoint AreaSelection::pointer_point(SelectionPoint p) const {
  // The last device pixel's position lies one pixel short of the edge; it still reaches the edge.
  if (p.x >= width_ - 1 / scale_) p.x = width_;
  if (p.y >= height_ - 1 / scale_) p.y = height_;
  p.x = std::clamp(p.x, 0.0F, std::max(width_, 0.0F));
  p.y = std::clamp(p.y, 0.0F, std::max(height_, 0.0F));
  // NaN survives the clamp because its comparisons are false, so it is replaced afterwards.
  if (std::isnan(p.x)) p.x = 0;
  if (std::isnan(p.y)) p.y = 0;
  return p;
}

void AreaSelection::press(SelectionPoint event) {
  const SelectionPoint p = pointer_point(event);
  if (selection_) {
    // Handles are tested before the inside, since their boxes reach into the selection and would
    // otherwise be hidden by the move drag.
    const SelectionHandle handle = selection_handle_at(*selection_, p);
    if (handle != SelectionHandle::None) {
      drag_ = DragKind::Resize;
      active_handle_ = handle;
      cursor_ = handle_cursor(handle);
      return;
    }
    if (contains(*selection_, p)) {
      drag_ = DragKind::Move;
      // For a move the anchor is the pointer's offset within the selection, not a position: a
      // press at x 150 on a selection at 100 stores 50, and a pointer at 180 then puts the left
      // edge at 130.
      anchor_ = {p.x - selection_->x, p.y - selection_->y};
      cursor_ = OverlayCursor::ClosedHand;
      return;
    }
  }
  drag_ = DragKind::New;
  anchor_ = p;
  selection_.reset();
  cursor_ = OverlayCursor::Crosshair;
}

bool AreaSelection::move(SelectionPoint event) {
  const SelectionPoint p = pointer_point(event);
  if (drag_ != DragKind::None) {
    update_drag(p);
    return true;
  }
  cursor_ = cursor_at(selection_, p);
  return false;
}

void AreaSelection::update_drag(SelectionPoint p) {
  const float w = width_;
  const float h = height_;
  switch (drag_) {
    case DragKind::None:
      return;
    case DragKind::New:
      // Works in every direction: from (300, 200) to (100, 250) gives x 100, y 200, width 200,
      // height 50.
      selection_ = SelectionRect{std::min(anchor_.x, p.x), std::min(anchor_.y, p.y),
                                 std::abs(p.x - anchor_.x), std::abs(p.y - anchor_.y)};
      break;
    case DragKind::Move: {
      if (!selection_) return;
      SelectionRect s = *selection_;
      // The size test guards the clamp, whose upper bound would be negative for a selection wider
      // than the display. At width 1920 a selection 400 wide can start from 0 to 1520.
      s.x = w <= s.width ? 0 : std::clamp(p.x - anchor_.x, 0.0F, w - s.width);
      s.y = h <= s.height ? 0 : std::clamp(p.y - anchor_.y, 0.0F, h - s.height);
      selection_ = s;
      break;
    }
    case DragKind::Resize: {
      if (!selection_) return;
      const SelectionRect& old = *selection_;
      float left = old.x;
      float top = old.y;
      float right = old.x + old.width;
      float bottom = old.y + old.height;
      // Edges stop short of each other, so a resize never flips the rectangle: with the right edge
      // at 500 and the pointer at 495, the left edge stays at 480.
      if (moves_left(active_handle_)) left = std::min(p.x, right - kMinResizeGap);
      if (moves_right(active_handle_)) right = std::max(p.x, old.x + kMinResizeGap);
      if (moves_top(active_handle_)) top = std::min(p.y, bottom - kMinResizeGap);
      if (moves_bottom(active_handle_)) bottom = std::max(p.y, old.y + kMinResizeGap);
      SelectionRect s;
      // Size before position, because the position's limit depends on the clamped size. The
      // minimum gap can push an edge off the display: dragging the left edge of a selection at x
      // 0, width 10 gives left -10 and width 20, and the clamp below puts it back at x 0.
      s.width = std::clamp(right - left, 1.0F, std::max(w, 1.0F));
      s.height = std::clamp(bottom - top, 1.0F, std::max(h, 1.0F));
      s.x = std::clamp(left, 0.0F, std::max(w - s.width, 0.0F));
      s.y = std::clamp(top, 0.0F, std::max(h - s.height, 0.0F));
      selection_ = s;
      break;
    }
  }
  cursor_ = cursor_at(selection_, p);
}

ReleaseAction AreaSelection::release(SelectionPoint event, bool confirms_moves) {
  const SelectionPoint p = pointer_point(event);
  update_drag(p);
  const DragKind ended = drag_;
  drag_ = DragKind::None;
  if (ended == DragKind::None) return ReleaseAction::Nothing;
  cursor_ = cursor_at(selection_, p);
  if (ended != DragKind::New) return confirms_moves ? ReleaseAction::Confirm : ReleaseAction::Redraw;
  // One short side is enough: 200 by 10 is dropped, 11 by 11 is confirmed.
  if (!selection_ || selection_->width <= kMinNewSelection || selection_->height <= kMinNewSelection) {
    selection_.reset();
    return ReleaseAction::Dropped;
  }
  return ReleaseAction::Confirm;
}

void AreaSelection::reset() {
  selection_.reset();
  drag_ = DragKind::None;
  active_handle_ = SelectionHandle::None;
}

// Taken as given: neither clamped to the display nor checked for size, and the cursor stays as it
// was until the next pointer event.
void AreaSelection::set_selection(std::optional<SelectionRect> selection) {
  selection_ = selection;
  drag_ = DragKind::None;
  active_handle_ = SelectionHandle::None;
}

std::optional<CaptureRect> selection_device_rect(const std::optional<SelectionRect>& selection,
                                                 float display_x, float display_y, float scale) {
  // Written as a negated comparison so that a NaN size is refused as well.
  if (!selection || !(selection->width >= kMinConfirmed) || !(selection->height >= kMinConfirmed))
    return std::nullopt;
  const double s = std::max(static_cast<double>(scale), 0.01);
  const double gx = static_cast<double>(display_x) + selection->x;
  const double gy = static_cast<double>(display_y) + selection->y;
  const std::int32_t left = to_i32(round_saturated(gx * s));
  const std::int32_t top = to_i32(round_saturated(gy * s));
  // Rounds the far edge itself instead of adding a rounded width. At scale 1.5, x 1 and width 5
  // give edges 2 and 9, and a neighbour starting at 6 also begins at 9; a rounded width of 8 would
  // overlap it.
  const std::int32_t right = to_i32(round_saturated((gx + selection->width) * s));
  const std::int32_t bottom = to_i32(round_saturated((gy + selection->height) * s));
  // Subtracted in 64 bits, since edges saturated at opposite limits differ by more than 32 bits
  // can hold.
  return CaptureRect{left, top, to_i32(static_cast<std::int64_t>(right) - left),
                     to_i32(static_cast<std::int64_t>(bottom) - top)};
}

}  // namespace kestrova
