/*
 * Copies decoded BGRA frames into RGBA images, either into one that already fits or into a new one
 * filled through the same check.
 */
#include "app/theme/frame_pixmap.h"

#include <algorithm>

#include "app/video/frame_pixels.h"

namespace kestrova {

bool pixmap_matches_buffer(const DecodedVideoFrame& frame, QImage& pixmap) {
  // A frame without a buffer counts as 0 bytes, which no non-null image matches, so the
  // dereference below is reached only with a buffer.
  const std::size_t frame_bytes = frame.bgra ? frame.bgra->size() : 0;
  if (pixmap.isNull() ||
      static_cast<std::uint32_t>(pixmap.width()) != std::max<std::uint32_t>(frame.width, 1) ||
      static_cast<std::uint32_t>(pixmap.height()) != std::max<std::uint32_t>(frame.height, 1) ||
      static_cast<std::size_t>(pixmap.sizeInBytes()) != frame_bytes) {
    return false;
  }
  swap_red_blue(*frame.bgra, std::span(pixmap.bits(), frame_bytes));
  return true;
}

std::optional<QImage> pixmap_from_rgba_buffer(const DecodedVideoFrame& frame) {
  QImage pixmap(static_cast<int>(std::max<std::uint32_t>(frame.width, 1)),
                static_cast<int>(std::max<std::uint32_t>(frame.height, 1)),
                QImage::Format_RGBA8888_Premultiplied);
  if (pixmap.isNull() || !pixmap_matches_buffer(frame, pixmap)) return std::nullopt;
  return pixmap;
}

void set_alpha_opaque(std::span<std::uint8_t> pixels) {
  // For 10 bytes the limit is 8, so only bytes 3 and 7 are written.
  for (std::size_t i = 3; i < pixels.size() - pixels.size() % 4; i += 4) pixels[i] = 255;
}

}  // namespace kestrova
