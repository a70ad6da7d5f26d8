#pragma once
// The geometry of an area overlay's selection: hit boxes of the eight handles, the cursor, the pointer's
// snapping to the display's far edges, the drag that creates, moves and resizes the selection, and the
// device rectangle a confirmed selection captures. Pure: no window, no clock; the overlay view feeds it
// pointer positions (logical pixels relative to its display) and acts on what it returns.
//
// Threads: plain values; the overlay that owns one touches it on the main thread.

#include <cstdint>
#include <optional>

#include "common/contract/requests.h"

namespace kestrova {

struct SelectionPoint {
  float x = 0;
  float y = 0;
  bool operator==(const SelectionPoint&) const = default;
};

struct SelectionRect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  bool operator==(const SelectionRect&) const = default;
};

// Clockwise from the top-left corner; None when no box holds the point.
enum class SelectionHandle : std::uint8_t {
  TopLeft = 0,
  Top = 1,
  TopRight = 2,
  Right = 3,
  BottomRight = 4,
  Bottom = 5,
  BottomLeft = 6,
  Left = 7,
  None = 255
};

enum class DragKind : std::uint8_t { New = 0, Move = 1, Resize = 2, None = 255 };

// The UI framework's cursor styles the overlay shows.
enum class OverlayCursor : std::uint8_t {
  Arrow = 0,
  Crosshair = 2,
  ClosedHand = 3,
  OpenHand = 4,
  ResizeLeftRight = 8,
  ResizeUpDown = 11,
  ResizeDiagonalDown = 12,
  ResizeDiagonalUp = 13
};

// Corner boxes first (they reach 16 px inside), then the edge bars; the first box holding `p` wins.
[[nodiscard]] SelectionHandle selection_handle_at(const SelectionRect& selection, SelectionPoint p);
[[nodiscard]] OverlayCursor cursor_at(const std::optional<SelectionRect>& selection, SelectionPoint p);

// What a release asks the overlay to do.
enum class ReleaseAction : std::uint8_t { Nothing, Redraw, Dropped, Confirm };

// One overlay's selection and drag. `width`/`height` are the display's logical size, `scale` its factor.
class AreaSelection {
 public:
  AreaSelection(float width, float height, float scale);

  // The event position snapped to the far edges (within one device pixel) and clamped to the display.
  [[nodiscard]] SelectionPoint pointer_point(SelectionPoint event) const;

  void press(SelectionPoint event);
  // True when a drag changed the selection.
  bool move(SelectionPoint event);
  // `confirms_moves`: the recording selection confirms a moved or resized area again.
  [[nodiscard]] ReleaseAction release(SelectionPoint event, bool confirms_moves);
  void reset();
  // Replaces the selection (an area applied from outside) and ends any drag.
  void set_selection(std::optional<SelectionRect> selection);

  [[nodiscard]] const std::optional<SelectionRect>& selection() const { return selection_; }
  [[nodiscard]] DragKind drag() const { return drag_; }
  [[nodiscard]] OverlayCursor cursor() const { return cursor_; }
  [[nodiscard]] float scale() const { return scale_; }

 private:
  void update_drag(SelectionPoint p);

  float width_;
  float height_;
  float scale_;
  std::optional<SelectionRect> selection_;
  DragKind drag_ = DragKind::None;
  SelectionHandle active_handle_ = SelectionHandle::None;
  SelectionPoint anchor_;
  OverlayCursor cursor_ = OverlayCursor::Crosshair;
};

// The global device rectangle of a selection on a display whose logical origin is `display_x/y`: each edge
// rounded by itself (halves away from zero) so neighbours share edges; NaN gives 0, and every conversion
// and subtraction saturates at the 32-bit limits. None when the selection is narrower or lower than 4.
[[nodiscard]] std::optional<CaptureRect> selection_device_rect(const std::optional<SelectionRect>& selection,
                                                               float display_x, float display_y, float scale);

}  // namespace kestrova
