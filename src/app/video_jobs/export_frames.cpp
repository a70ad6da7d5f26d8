#include "app/video_jobs/export_frames.h"

#include <algorithm>
#include <cstring>

#include "app/video/frame_pixels.h"
#include "platform/media/bgra_to_i420.h"
#include "platform/media/decoded_video_frame.h"

namespace kestrova {
namespace {

// True when every pixel of `bytes` (whole pixels) has alpha 255: one AND over 64-bit words, then the
// pixels past the last whole word.
bool all_opaque(const std::uint8_t* bytes, std::size_t size) {
  constexpr std::uint64_t kAlphas = 0xFF000000FF000000u;  // two pixels' alpha bytes
  std::uint64_t all = ~std::uint64_t{0};
  const std::size_t words = size / 8;
  for (std::size_t i = 0; i < words; ++i) {
    std::uint64_t two = 0;
    std::memcpy(&two, bytes + 8 * i, 8);
    all &= two;
  }
  if ((all & kAlphas) != kAlphas) return false;
  for (std::size_t k = words * 8; k + 3 < size; k += 4)
    if (bytes[k + 3] != 255) return false;
  return true;
}

// Each pixel that is not opaque made straight in place (a transparent one all zero, as
// `render::pixmap_to_rgba` makes it).
void straighten(std::uint8_t* bytes, std::size_t size) {
  for (std::size_t k = 0; k + 3 < size; k += 4) {
    const unsigned a = bytes[k + 3];
    if (a == 255) continue;
    for (std::size_t c = 0; c < 3; ++c) bytes[k + c] = unpremultiply_channel(bytes[k + c], a);
  }
}

}  // namespace

void composed_frame_to_i420(const render::Pixmap& frame, std::vector<std::uint8_t>& out) {
  const std::uint32_t width = frame.width(), height = frame.height();
  out.resize(platform::frame_byte_size(platform::FramePixels::I420, width, height));
  const std::size_t chroma_w = (std::size_t{width} + 1) / 2;
  std::uint8_t* y = out.data();
  std::uint8_t* u = y + std::size_t{width} * height;
  std::uint8_t* v = u + chroma_w * ((std::size_t{height} + 1) / 2);
  platform::convert_premultiplied_rgba_to_i420(frame.data(), frame.stride(), width, height,
                                               {y, width, u, chroma_w, v, chroma_w}, &straighten);
}

void composed_frame_to_opaque_rgba(const render::Pixmap& frame, std::vector<std::uint8_t>& out) {
  const std::size_t size = frame.byte_size();
  out.resize(size);
  std::memcpy(out.data(), frame.data(), size);
  const std::size_t stride = frame.stride();
  for (std::size_t at = 0; at < size; at += stride) {
    std::uint8_t* row = out.data() + at;
    if (all_opaque(row, stride)) continue;
    straighten(row, stride);
    for (std::size_t k = 3; k < stride; k += 4) row[k] = 255;
  }
}

}  // namespace kestrova
