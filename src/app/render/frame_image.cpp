/*
 * Turns a run of RGBA bytes into a new QImage paired with a fresh display id, with red and blue
 * swapped. The size checks come first, because both alpha modes then write straight into the
 * image's raw bytes.
 */
#include "app/render/frame_image.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "app/video/frame_pixels.h"

namespace kestrova::render {

std::optional<DisplayImage> frame_to_render_image(std::uint32_t width, std::uint32_t height,
                                                  std::span<const std::uint8_t> rgba, FrameAlpha alpha) {
  // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and let any input pass
  // the size test.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (alpha == FrameAlpha::Straight && rgba.size() / 4 < pixels) return std::nullopt;
  if (width > INT_MAX || height > INT_MAX) return std::nullopt;
  auto image =
      std::make_shared<QImage>(static_cast<int>(width), static_cast<int>(height), QImage::Format_ARGB32);
  if (image->isNull()) return std::nullopt;
  // Rows of four-byte pixels carry no padding, so the image's bytes are one run.
  const std::span<std::uint8_t> out(image->bits(), static_cast<std::size_t>(image->sizeInBytes()));
  if (alpha == FrameAlpha::Straight) {
    swap_red_blue_opaque(rgba, out);
  } else {
    // QImage leaves new pixels unset, so they are cleared before input that may be short is copied
    // in.
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    const std::size_t n = std::min<std::uint64_t>(rgba.size() / 4, pixels);
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint8_t* s = rgba.data() + i * 4;
      std::uint8_t* d = out.data() + i * 4;
      const unsigned a = s[3];
      d[0] = unpremultiply_channel(s[2], a);
      d[1] = unpremultiply_channel(s[1], a);
      d[2] = unpremultiply_channel(s[0], a);
      d[3] = static_cast<std::uint8_t>(a);
    }
  }
  return DisplayImage{std::move(image), new_display_image_id()};
}

}  // namespace kestrova::render
