#pragma once
// A Gaussian blur of standard deviation sigma approximated by three passes of an extended box filter in each
// direction, in integer arithmetic (weights in 1/1024) on premultiplied pixmaps. Each call works in place on
// the caller's pixmap; the parallel roads fan out to scoped workers that end before the call returns and give
// the same bytes as one thread. Every blur does nothing when sigma <= 0 or is not a number.

#include <cstddef>
#include <cstdint>

#include "app/render/pixmap.h"

namespace kestrova::render {

struct SkipRect;

// A hole clipped to a w × h pixmap: rows [y0, y1) leave columns [x0, x1) alone.
struct HoleSpan {
  std::uint32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  [[nodiscard]] bool covers_row(std::size_t y) const { return y >= y0 && y < y1 && x1 > x0; }
};
[[nodiscard]] HoleSpan hole_span(const SkipRect* hole, std::uint32_t w, std::uint32_t h);

struct ExtendedBoxKernel {
  std::uint32_t radius = 0;
  std::uint32_t fraction = 0;  // weight of the two outer taps, in 1/1024
  std::uint64_t divisor = 0;   // total weight in 1/1024 (64 bits: a hand-edited sigma can be huge)
  friend bool operator==(const ExtendedBoxKernel&, const ExtendedBoxKernel&) = default;
};

[[nodiscard]] ExtendedBoxKernel box_kernel(float sigma);
// radius, plus 1 when the outer taps weigh anything; 0 when sigma <= 0.
[[nodiscard]] std::uint32_t box_kernel_extent(float sigma);
// clamp(n / 32, 1, available parallelism).
[[nodiscard]] unsigned blur_band_count(std::uint32_t n);

// Blurs the alpha bytes only, edges replicated, on the calling thread (shadow masks, whose colour is 0).
void blur_alpha(Pixmap& pixmap, float sigma);
// Blurs all four bytes, edges replicated; row-parallel from 65536 pixels.
void blur_canvas(Pixmap& pixmap, float sigma);
// Blurs all four bytes as if the pixmap were surrounded by transparent pixels; parallel from 65536 pixels.
// Pixels inside `unread` (which the caller never reads back) are left with any values, and the passes skip
// what only they would need: a wallpaper's blur under a large card.
void blur_pixmap_padded(Pixmap& pixmap, float sigma, const HoleSpan* unread = nullptr);

// A wide blur on a reduced copy: each reduced pixel the mean of a factor × factor square, blurred, then
// enlarged back bilinearly. The reduced blur keeps at least 8 reduced pixels of sigma, so what the reduction
// loses lies far beyond what the blur lets through (a level or two of difference), for 1 / factor² of the
// work. The factor is a power of two; 1 below sigma 16, where blurs stay exact.
[[nodiscard]] std::uint32_t blur_reduction(float sigma);
// The sigma for the reduced copy that, with the averaging and the enlargement, gives `sigma` overall.
[[nodiscard]] float reduced_blur_sigma(float sigma, std::uint32_t factor);
// Row r of `out` (from `first_row`, `rows` of them) becomes the mean of the factor × factor squares of
// rows r × factor .. of `strip`, whose width is `out`'s times factor and which holds rows × factor rows.
void reduce_rows(const Pixmap& strip, std::uint32_t factor, Pixmap& out, std::uint32_t first_row,
                 std::uint32_t rows);
// How an enlarged pixel lands: source-over what `out` holds, or in its place (what source-over onto
// transparent pixels gives, without clearing them first).
enum class EnlargeMode : std::uint8_t { Over, Replace };
// `reduced` enlarged `factor` times and moved (-x0, -y0) full pixels, drawn on every pixel of `out`: pixel
// (x, y) samples the reduced copy bilinearly at ((x + x0 + 0.5) / factor - 0.5, ..), edges clamped.
// Row-parallel from 65536 pixels; the same bytes on any number of workers. Pixels inside `hole` (which the
// caller covers afterwards) are left as they are.
void enlarge_over(const Pixmap& reduced, std::uint32_t factor, std::uint64_t x0, std::uint64_t y0,
                  Pixmap& out, const SkipRect* hole = nullptr, EnlargeMode mode = EnlargeMode::Over);

}  // namespace kestrova::render
