#pragma once
// What the camera bubble draws and where it stands, free of any window: the last camera frame, the
// bubble's sizes at a given dpi, its default place, and the picture painted from a frame (the largest
// centred square, box-filtered down to the picture's side, optionally mirrored left-to-right).
//
// Pure functions; any thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "common/image/captured_pixels.h"
#include "platform/x11/monitors.h"

namespace kestrova {

// The last picture to draw: rows of 32-bit pixels (blue, green, red, ignored), width * 4 bytes per row,
// top row first. The bytes are shared with whoever handed the frame over and never change.
struct PreviewFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> pixels;
  std::size_t length = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The bubble's sizes in pixels for a dpi (raised to 96 when lower), each 96-dpi size scaled as
// dpi * v / 96 rounded down.
struct PreviewGeometry {
  std::int32_t side = 270;     // the window is side x side
  std::int32_t margin = 20;    // the picture's distance from the window's left and top edges
  std::int32_t picture = 230;  // the picture is picture x picture at (margin, margin)
  std::int32_t corner = 130;   // width and height of the rounded corners' ellipses
};
[[nodiscard]] PreviewGeometry preview_geometry(std::uint32_t dpi);

// Where a new bubble of side `side` goes without a position of its own: 32 pixels in from the right and
// bottom of the primary display (else the first), or (100, 100) when there is no display.
[[nodiscard]] ScreenPoint default_preview_place(const std::vector<DisplayInfo>& displays, std::int32_t side);

// The bubble's visible shape in window coordinates: the rounded square of `geometry` (its corner
// ellipses cut off), as row bands.
[[nodiscard]] std::vector<ScreenRect> preview_shape(const PreviewGeometry& geometry);

enum class Mirror { No, Yes };

// The whole window's pixels (side x side, blue-green-red-alpha, opaque): black, with the frame's largest
// centred square drawn picture x picture at (margin, margin). A missing or short frame leaves it black.
[[nodiscard]] CapturedPixels paint_preview(const PreviewFrame* frame, const PreviewGeometry& geometry,
                                           Mirror mirror);

}  // namespace kestrova
