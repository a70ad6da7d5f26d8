/*
 * Converts pixels between RGBA and BGRA by swapping red and blue inside whole 32-bit words.
 */
#include "app/video/frame_pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kestrova {

static_assert(std::endian::native == std::endian::little, "the pixel words are read little-endian");

void swap_red_blue_with(std::span<const std::uint8_t> src, std::span<std::uint8_t> dst, PixelAlpha alpha) {
  const std::size_t pixels = std::min(src.size(), dst.size()) / 4;
  const std::uint32_t set_alpha = alpha == PixelAlpha::Opaque ? 0xFF000000u : 0;
  // Whole words, so the compiler vectorises the loop.
  for (std::size_t i = 0; i < pixels; ++i) {
    std::uint32_t p;
    std::memcpy(&p, src.data() + i * 4, 4);
    // Bytes 10 20 30 40 in hex load as 0x40302010; the shifts give 0x40102030, stored as 30 20 10
    // 40, or with FF last when alpha is set.
    p = (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16) | set_alpha;
    std::memcpy(dst.data() + i * 4, &p, 4);
  }
}

void to_opaque_rgba(std::span<const std::uint8_t> src, std::vector<std::uint8_t>& dst) {
  dst.resize(src.size());
  swap_red_blue_opaque(src, dst);
}

}  // namespace kestrova
