#pragma once
// Composed video frames and decoded pictures (RGBA rasters) as display images (straight BGRA) for the
// video editor's preview and the wallpaper thumbnails. Any thread; the image is new and the caller's.

#include <cstdint>
#include <optional>
#include <span>

#include "app/render/images.h"

namespace kestrova::render {

enum class FrameAlpha : unsigned char {
  Straight,       // a preview frame: shown opaque whatever its alpha
  Premultiplied,  // a raster of the 2D painter: straightened, alpha kept
};

// `rgba` holds width x height pixels of 4 bytes (red, green, blue, alpha), rows top to bottom. Straight: none
// when it holds fewer pixels. Premultiplied: pixels it lacks stay transparent. None as well when the image
// cannot be made (a zero side, or no memory).
[[nodiscard]] std::optional<DisplayImage> frame_to_render_image(std::uint32_t width, std::uint32_t height,
                                                                std::span<const std::uint8_t> rgba,
                                                                FrameAlpha alpha);

[[nodiscard]] inline std::optional<DisplayImage> render_image_from_frame(std::uint32_t width,
                                                                         std::uint32_t height,
                                                                         std::span<const std::uint8_t> rgba) {
  return frame_to_render_image(width, height, rgba, FrameAlpha::Premultiplied);
}

}  // namespace kestrova::render
