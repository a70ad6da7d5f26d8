#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova::platform {

// How a decoded or encoded frame's bytes are laid out, rows packed.
enum class FramePixels {
  Bgra,  // 4 bytes a pixel: blue, green, red, alpha 255
  Rgba,  // 4 bytes a pixel: red, green, blue, alpha 255
  // Planar 4:2:0 (BT.601, limited range, as recordings are): the Y plane (width × height), then U and V
  // ((width + 1) / 2 × (height + 1) / 2 each). A yuv420p video reaches it without any conversion.
  I420,
};

// The bytes of a width × height frame in `pixels`.
[[nodiscard]] inline std::size_t frame_byte_size(FramePixels pixels, std::uint32_t width,
                                                 std::uint32_t height) {
  if (pixels != FramePixels::I420) return std::size_t{width} * height * 4;
  const std::size_t chroma = (std::size_t{width} + 1) / 2 * ((std::size_t{height} + 1) / 2);
  return std::size_t{width} * height + 2 * chroma;
}

// A frame as the video decoder hands it over: in the layout the decoder was opened with (`pixels`; BGRA
// unless asked otherwise), so `bgra` holds `frame_byte_size(pixels, width, height)` bytes. Shared
// read-only; the last holder returns the buffer to its decoder's spare buffers, from whatever thread it
// runs on.
struct DecodedVideoFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> bgra;
  std::uint32_t width = 0, height = 0;
  FramePixels pixels = FramePixels::Bgra;
};

}  // namespace kestrova::platform
