#pragma once
// Pinned screenshots: small undecorated windows kept above the others that show one image, placed at the
// top-right corner of the first display's work area, each new one 30 px further in, moved by dragging
// anywhere on them and closed by their hover close button. A pin made from the editor reopens the editor
// when it closes (its `on_close`).
//
// Main thread only, except the pure sizing functions (any thread).

#include <cstdint>
#include <functional>
#include <string>

#include <QImage>
#include <QRect>

namespace kestrova {

struct AppContext;

struct PinSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool aspect_locked = false;  // neither side had to be raised to its minimum
  bool operator==(const PinSize&) const = default;
};

// A logical image size fitted into at most 200 × 140 and the work area's `work_width` × `work_height`,
// never enlarged, each side at least 48 (or the work area's side); rounded to whole pixels first.
[[nodiscard]] PinSize fit_pin_window_size(double logical_width, double logical_height,
                                          std::uint32_t work_width, std::uint32_t work_height);

// The top-left corner of the `open_pins`-th further pin of `width` in `work` (logical pixels): 24 px in from
// the top-right corner, 30 px further left and down per pin, never left of the work area.
[[nodiscard]] QPoint pin_window_position(const QRect& work, int width, int open_pins);

// The edge or corner a drag resizes, numbered as the window system's sizing messages number them.
enum class PinEdge : std::uint8_t {
  None = 0,
  Left = 1,
  Right = 2,
  Top = 3,
  TopLeft = 4,
  TopRight = 5,
  Bottom = 6,
  BottomLeft = 7,
  BottomRight = 8,
};

// A window rectangle in pixels, right and bottom exclusive.
struct PinRect {
  std::int64_t left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const PinRect&) const = default;
};

// The rectangle a drag of `edge` proposes, made to keep `ratio` (width / height): the client sides stay at
// least 48 px at 96 dots per inch (scaled by `dpi`), the edges opposite the dragged one stay where they are,
// and `frame_width` / `frame_height` are what the frame adds to the client. `None` keeps the proposal.
[[nodiscard]] PinRect pin_aspect_rect(PinRect proposed, PinEdge edge, double ratio, double dpi,
                                      std::int64_t frame_width = 0, std::int64_t frame_height = 0);

// `rect`, the result of a drag of `edge`, made smaller where it reaches past `bounds` (the display's work
// area): the sides the drag does not move stay, `ratio` (width / height; 0 for none) is kept, and neither
// side goes below `min_side`.
[[nodiscard]] PinRect pin_rect_within(PinRect rect, PinEdge edge, double ratio, const PinRect& bounds,
                                      std::int64_t min_side);

// Opens a pin of `image` (device pixels); false when no window could be made. `on_close` runs once when the
// pin closes.
bool open_pin_window(AppContext& context, QImage image, std::function<void()> on_close = {});

// Reads and decodes `path` in the background, then opens a pin, or tells "Pin failed".
void spawn_open_pin_window(AppContext& context, std::string path);

}  // namespace kestrova
