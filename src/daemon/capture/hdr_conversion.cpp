/*
 * Converts rows of half-float RGBA pixels to 8-bit BGRA without keeping state. Each colour half is
 * widened to a float by hand, the three colours are tone mapped together, and the caller's encoder
 * turns each result into a byte, stored blue first. Alpha skips the tone mapping.
 */
#include "daemon/capture/hdr_conversion.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "daemon/display/recorder_passes.h"

namespace kestrova {
namespace {

// NaN and negative values both become 0.
float non_negative(float v) {
  return v > 0.0f ? v : 0.0f;
}

}  // namespace

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  std::uint32_t mantissa = half & 0x3FFu;
  std::uint32_t bits;
  if (exponent == 0x1F) {  // infinity or NaN (payload kept)
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    // Rebiases the exponent from 15 to 127, hence 112: 0x3C00 has exponent 15, which becomes 127,
    // giving 1.0.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {  // subnormal: normalise
    // Each shift towards the implicit bit costs one exponent step: 0x0200 needs one shift, so e is
    // 112 and the value is 2^-15.
    std::uint32_t e = 113;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  }
  return std::bit_cast<float>(bits);
}

void convert_fp16_pixels(const std::uint16_t* source, std::size_t pixel_count, const Fp16ToneMap& tone_map,
                         AlphaMode alpha, std::uint8_t* destination) {
  const float inverse_white = 1.0f / tone_map.reference_white;
  for (std::size_t i = 0; i < pixel_count; ++i) {
    const std::uint16_t* s = source + i * 4;
    const auto [r, g, b] =
        tone_map_linear(inverse_white, half_to_float(s[0]), half_to_float(s[1]), half_to_float(s[2]));
    std::uint8_t* d = destination + i * 4;
    d[0] = tone_map.encode_linear_to_byte(b);
    d[1] = tone_map.encode_linear_to_byte(g);
    d[2] = tone_map.encode_linear_to_byte(r);
    // NaN has to be gone before lround, whose result for it is unspecified. Alpha 0.5 gives 127.5
    // and is stored as 128.
    d[3] = alpha == AlphaMode::Keep ? static_cast<std::uint8_t>(std::lround(
                                          std::min(non_negative(half_to_float(s[3])), 1.0f) * 255.0f))
                                    : 255;
  }
}

}  // namespace kestrova
