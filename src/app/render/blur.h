#pragma once
// A Gaussian blur of standard deviation sigma approximated by three passes of an extended box filter in each
// direction, in integer arithmetic (weights in 1/1024) on premultiplied pixmaps. Each call works in place on
// the caller's pixmap; the parallel roads fan out to scoped workers that end before the call returns and give
// the same bytes as one thread. Every blur does nothing when sigma <= 0 or is not a number.

#include <cstdint>

#include "app/render/pixmap.h"

namespace kestrova::render {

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
void blur_pixmap_padded(Pixmap& pixmap, float sigma);

}  // namespace kestrova::render
