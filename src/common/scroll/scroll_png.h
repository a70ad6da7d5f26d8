#pragma once
// The tall image of a scroll capture: its size from the accepted frames, and where each of its rows
// lies in them. The daemon's PNG encoder writes it. Width and height of 2^31 or more are refused (PNG's
// limit).
//
// Thread: whoever calls; no shared state.

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
#include <vector>

#include "common/scroll/scroll_capture_state.h"

namespace kestrova {

struct StitchedSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const StitchedSize&) const = default;
};

// Checks the frames and sums the rows that reach the image. Errors: "No frames were captured",
// "Captured frame dimensions do not match", "Stitched image is too large", "Image width is too large",
// "Image height is too large".
[[nodiscard]] std::expected<StitchedSize, std::string> stitched_size(const std::vector<ScrollFrame>& frames);

// PNG holds widths and heights below 2^31: "Image width is too large", "Image height is too large".
[[nodiscard]] std::expected<void, std::string> check_png_dimensions(StitchedSize size);

// Calls `row(pointer to width * 4 RGBA bytes)` for every image row, top to bottom: each frame's rows from
// its overlap (none for the first) to its height less its trim. Stops early when `row` gives false.
template <class F>
void for_each_stitched_row(const std::vector<ScrollFrame>& frames, F&& row) {
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const ScrollFrame& f = frames[i];
    const std::uint64_t start = i == 0 ? 0 : std::min(f.overlap, f.height);
    const std::uint64_t end = f.height > f.trim ? f.height - f.trim : 0;
    for (std::uint64_t y = start; y < end; ++y) {
      if (!row(f.pixels.data() + y * f.width * 4)) return;
    }
  }
}

struct PngWritten {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
struct PngCancelled {};
// Written: the whole image; Cancelled: the flag was seen before a row; otherwise the failure's text.
using PngStreamOutcome = std::variant<PngWritten, PngCancelled, std::string>;

// Locates image rows in the frames: `find(y)` gives the frame index and the row within it, for rows in
// increasing order from any start (as the encoder's bands read them).
class StitchedRows {
 public:
  explicit StitchedRows(const std::vector<ScrollFrame>& frames);
  // The RGBA bytes of image row `y` (below the stitched height).
  [[nodiscard]] const std::uint8_t* row(std::uint64_t y) const;

 private:
  const std::vector<ScrollFrame>& frames_;
  std::vector<std::uint64_t> first_row_;  // image row where each frame's first visible row lands
};

}  // namespace kestrova
