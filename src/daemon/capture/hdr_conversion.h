#pragma once
// High dynamic range frames (16-bit float RGBA) to 8-bit BGRA. X11 has no HDR output, so no capture
// reaches this today; it stays as the tone-mapping seam for a back end that delivers float frames.
// Pure functions, any thread.

#include <cstddef>
#include <cstdint>
#include <functional>


namespace kestrova {

// How a conversion sets alpha: from the source (a window's transparency) or 255 (a display).
enum class AlphaMode { ForceOpaque, Keep };

// IEEE 754 half precision to single precision, subnormals, infinities and NaNs included.
[[nodiscard]] float half_to_float(std::uint16_t half);

// What the display's colour record gives the conversion.
struct Fp16ToneMap {
  float reference_white = 1.0f;                              // linear value of SDR white
  std::function<std::uint8_t(float)> encode_linear_to_byte;  // linear [0, 1] to an 8-bit code
};

// `pixel_count` pixels of four halves (red, green, blue, alpha) to blue, green, red, alpha bytes.
// Colours are scaled by 1 / reference white; a pixel whose luminance exceeds 1 is scaled down as a
// whole. Alpha is kept (rounded, clamped) or forced to 255.
void convert_fp16_pixels(const std::uint16_t* source, std::size_t pixel_count, const Fp16ToneMap& tone_map,
                         AlphaMode alpha, std::uint8_t* destination);

}  // namespace kestrova
