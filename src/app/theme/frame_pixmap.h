#pragma once
// Bringing decoded video frames into raster pixmaps (QImage, RGBA8888 premultiplied, the raster canvas's
// byte order). Any thread; the caller owns the images.

#include <QImage>
#include <cstdint>
#include <optional>
#include <span>

#include "app/video/decoded_frame.h"

namespace kestrova {

// Copies `frame` into `pixmap`, swapping blue and red, when the pixmap is the frame's size (each side raised
// to at least 1) and has the same byte length; otherwise false and `pixmap` is untouched.
bool pixmap_matches_buffer(const DecodedVideoFrame& frame, QImage& pixmap);

// A new pixmap holding `frame`, or nothing when it cannot be allocated or does not match.
[[nodiscard]] std::optional<QImage> pixmap_from_rgba_buffer(const DecodedVideoFrame& frame);

// Sets the fourth byte of every whole 4-byte pixel to 255; a trailing remainder is left alone.
void set_alpha_opaque(std::span<std::uint8_t> pixels);

}  // namespace kestrova
