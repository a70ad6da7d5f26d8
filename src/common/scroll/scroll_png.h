#pragma once
// The tall image of a scroll capture: its size from the accepted frames, and a streaming PNG encoder of
// our own (RGBA, 8 bits, no filter, stored deflate blocks) that needs one chunk buffer and nothing else.
//
// The image data is split over IDAT chunks of at most `kIdatChunkBytes` each, so a capture of any height
// below 2^31 rows gives a valid file. Width and height of 2^31 or more are refused (PNG's limit).
//
// Thread: whoever calls; no shared state. `cancel` is polled before every row.

#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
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

// Where the encoded bytes go. A failure is the system's text.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual std::expected<void, std::string> write(std::span<const std::uint8_t> bytes) = 0;
};

inline constexpr std::uint64_t kIdatChunkBytes = std::uint64_t{1} << 20;

struct PngWritten {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
struct PngCancelled {};
// Written: the whole image; Cancelled: the flag was seen before a row; otherwise the failure's text.
using PngStreamOutcome = std::variant<PngWritten, PngCancelled, std::string>;

// Encodes the stitched image of `frames` (checked by `stitched_size` to be `size`) into `sink`. Errors
// besides the sink's: "PNG row is too large", "PNG data is too large", "PNG chunk is too large".
[[nodiscard]] PngStreamOutcome write_stitched_png(ByteSink& sink, const std::vector<ScrollFrame>& frames,
                                                  StitchedSize size, const std::atomic<bool>& cancel);

// The checksums of the format, exposed for tests.
[[nodiscard]] std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::uint8_t> bytes);
[[nodiscard]] std::uint32_t adler32_update(std::uint32_t adler, std::span<const std::uint8_t> bytes);

}  // namespace kestrova
