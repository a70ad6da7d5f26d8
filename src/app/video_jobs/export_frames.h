#pragma once
// A composed frame (premultiplied RGBA) made into what the export's writers take, on the composing thread
// so that the conversion runs beside the next frame's composition rather than on the writer's one thread.
// The bytes are those of the frame made straight first (`render::pixmap_to_rgba`): opaque pixels, which
// premultiplied and straight share, are read where they lie, and only rows holding another pixel are
// straightened. Any thread.

#include <cstdint>
#include <vector>

#include "app/render/pixmap.h"

namespace kestrova {

// Planar 4:2:0 YUV (platform/media/bgra_to_i420.h) of an even-sided frame, into `out`, which is resized
// (its storage reused) to `frame_byte_size(FramePixels::I420, width, height)`.
void composed_frame_to_i420(const render::Pixmap& frame, std::vector<std::uint8_t>& out);

// Straight RGBA with every alpha byte 255 (a transparent pixel black), into `out`, resized likewise.
void composed_frame_to_opaque_rgba(const render::Pixmap& frame, std::vector<std::uint8_t>& out);

}  // namespace kestrova
