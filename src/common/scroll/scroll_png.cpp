/*
 * Computes the size of the image that overlapping scroll grabs make when joined, and finds the
 * pixels of a given row without building that image. Both parts count a frame as its rows after
 * the overlap and before the trim, with the first frame's overlap left out of the sum, so a change
 * to one must be made in the other. stitched_size validates the frame list; StitchedRows reports
 * no errors.
 */
#include "common/scroll/scroll_png.h"

#include <algorithm>

#include "common/expected.h"

namespace kestrova {
namespace {

using u64 = std::uint64_t;

constexpr u64 kPngDimensionLimit = u64{1} << 31;  // PNG allows 1 .. 2^31 - 1

// True means overflow, and out then holds a wrapped value. Inputs are taken by value, so out may
// be one of them.
bool add_overflows(u64 a, u64 b, u64& out) {
  return __builtin_add_overflow(a, b, &out);
}
bool mul_overflows(u64 a, u64 b, u64& out) {
  return __builtin_mul_overflow(a, b, &out);
}

}  // namespace

std::expected<StitchedSize, std::string> stitched_size(const std::vector<ScrollFrame>& frames) {
  if (frames.empty()) return std::unexpected(std::string("No frames were captured"));
  const u64 w = frames.front().width;
  const u64 h = frames.front().height;
  for (const auto& f : frames) {
    u64 bytes = 0;
    const bool sized = !mul_overflows(f.width, f.height, bytes) && !mul_overflows(bytes, 4, bytes) &&
                       f.pixels.size() == bytes;
    // Clamped to 0 because the unsigned subtraction would wrap for an overlap taller than the
    // frame.
    const u64 visible = f.height > f.overlap ? f.height - f.overlap : 0;
    if (f.width != w || f.height != h || !sized || visible < f.trim)
      return std::unexpected(std::string("Captured frame dimensions do not match"));
  }
  const auto too_large = [] { return std::unexpected(std::string("Stitched image is too large")); };
  if (frames.front().trim > h) return too_large();
  u64 height = h - frames.front().trim;
  // Three frames of 100 rows with overlaps 0, 30 and 40 and a trim of 10 on the first give 90 + 70
  // + 60 = 220 rows.
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const auto& f = frames[i];
    if (f.height > f.overlap && add_overflows(height, f.height - f.overlap, height)) return too_large();
    if (f.trim > height) return too_large();
    height -= f.trim;
  }
  // An image needs at least one pixel; grabs never give an empty one, so this is a broken frame list.
  if (w == 0 || height == 0) return std::unexpected(std::string("Captured frame dimensions do not match"));
  // The product is needed just to prove that the RGBA byte count fits in 64 bits.
  u64 bytes = 0;
  if (mul_overflows(w, height, bytes) || mul_overflows(bytes, 4, bytes)) return too_large();
  const StitchedSize size{w, height};
  RETURN_IF_ERROR(check_png_dimensions(size));
  return size;
}

std::expected<void, std::string> check_png_dimensions(StitchedSize size) {
  // The limit is exclusive: 2147483647 passes and 2147483648 does not.
  if (size.width >= kPngDimensionLimit) return std::unexpected(std::string("Image width is too large"));
  if (size.height >= kPngDimensionLimit) return std::unexpected(std::string("Image height is too large"));
  return {};
}

// Records the image row at which each frame starts: 0, 90 and 160 for heights of 100, overlaps 0,
// 30, 40 and a first trim of 10.
StitchedRows::StitchedRows(const std::vector<ScrollFrame>& frames) : frames_(frames) {
  u64 next = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    first_row_.push_back(next);
    const ScrollFrame& f = frames[i];
    const u64 start = i == 0 ? 0 : std::min(f.overlap, f.height);
    const u64 end = f.height > f.trim ? f.height - f.trim : 0;
    next += end > start ? end - start : 0;
  }
}

// y must lie below the stitched height, which is not checked here. With starts 0, 90 and 160 and a
// second overlap of 30, y = 95 picks the second frame and its row 30 + 95 - 90 = 35. The pointer
// leads into that frame's own pixels.
const std::uint8_t* StitchedRows::row(u64 y) const {
  // The last frame whose first row is at or above y; frames that add no rows are skipped by that.
  const auto it = std::upper_bound(first_row_.begin(), first_row_.end(), y);
  const std::size_t i = static_cast<std::size_t>(it - first_row_.begin()) - 1;
  const ScrollFrame& f = frames_[i];
  const u64 start = i == 0 ? 0 : std::min(f.overlap, f.height);
  return f.pixels.data() + (start + y - first_row_[i]) * f.width * 4;
}

}  // namespace kestrova
