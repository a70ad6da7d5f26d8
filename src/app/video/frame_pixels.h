#pragma once
// 32-bit pixels between the two byte orders that meet in the video pipeline: decoded and composed frames
// (RGBA) and the picture buffers of the UI toolkit and the encoder (BGRA). Any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace kestrova {

enum class PixelAlpha : unsigned char { Keep, Opaque };

// Swaps bytes 0 and 2 of each pixel (red and blue), keeps byte 1 and keeps byte 3 or sets it to 255. As many
// whole pixels as both spans hold; bytes of `dst` past them are left alone.
void swap_red_blue_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, PixelAlpha alpha);

inline void swap_red_blue(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  swap_red_blue_with(src, dst, PixelAlpha::Keep);
}
inline void swap_red_blue_opaque(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst) {
  swap_red_blue_with(src, dst, PixelAlpha::Opaque);
}

// `dst` resized to the length of `src` (new bytes 0), then `swap_red_blue_opaque`.
void to_opaque_rgba(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& dst);

// A premultiplied colour byte back to straight: 0 when `alpha` is 0, else (c * 255 + alpha / 2) / alpha,
// at most 255 (a colour above its alpha is invalid input).
[[nodiscard]] constexpr std::uint8_t unpremultiply_channel(unsigned c, unsigned alpha) {
  if (alpha == 0) return 0;
  const unsigned v = (c * 255 + alpha / 2) / alpha;
  return static_cast<std::uint8_t>(v > 255 ? 255 : v);
}

}  // namespace kestrova
