/*
 * Holds what needs no codec library: bringing decoded pixels of any depth down to 8 bits a
 * channel, and judging a header's size before pixels are allocated.
 */
#include "platform/image/image_codecs.h"

#include <algorithm>
#include <string>

namespace kestrova::platform {

std::vector<std::uint8_t> DecodedImage::to_rgba8() const {
  const std::size_t n = std::size_t{width} * height * 4;
  std::vector<std::uint8_t> out(n);
  switch (depth) {
    case Depth::U8:
      // Data shorter than the picture leaves the rest at zero, transparent black.
      std::copy_n(data.begin(), std::min(n, data.size()), out.begin());
      break;
    case Depth::U16: {
      const auto* v = reinterpret_cast<const std::uint16_t*>(data.data());
      // Adding half the divisor rounds to nearest: 128 gives 0, 129 gives 1. The largest sum,
      // 65535 × 255 + 32767, fits 32 bits.
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((std::uint32_t{v[i]} * 255 + 32767) / 65535);
      break;
    }
    case Depth::F32: {
      const auto* v = reinterpret_cast<const float*>(data.data());
      for (std::size_t i = 0; i < n; ++i) {
        float f = v[i] >= 0 ? std::min(v[i], 1.0f) : 0.0f;  // NaN gives 0
        // The cast truncates, so the half rounds: 0.5 gives 128, and 1.0 gives 255.5, stored as
        // 255.
        out[i] = static_cast<std::uint8_t>(f * 255 + 0.5f);
      }
      break;
    }
  }
  return out;
}

// Here, beside the decoders' other shared pieces, so every build of them (the fuzz target's too) has it.
std::expected<void, ImageDecodeError> check_image_dimensions(std::uint64_t width, std::uint64_t height) {
  if (width == 0 || height == 0)
    return std::unexpected(ImageDecodeError{ImageDecodeErrorKind::Decoding, "the image has no pixels"});
  // The limit itself passes: 1,048,576 is accepted, 1,048,577 refused. Each side is judged alone,
  // not the area.
  if (width > kMaxImageSide || height > kMaxImageSide) {
    return std::unexpected(
        ImageDecodeError{ImageDecodeErrorKind::Limits,
                         "the image is " + std::to_string(width) + " × " + std::to_string(height) +
                             " pixels, and no side may be longer than " + std::to_string(kMaxImageSide)});
  }
  return {};
}

}  // namespace kestrova::platform
