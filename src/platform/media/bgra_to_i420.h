#pragma once
// BGRA pixels to planar 4:2:0 YUV (BT.601, limited range: what H.264 players assume untagged), each
// chroma sample the mean of its 2 x 2 block. A 1080p frame costs a few milliseconds in libswscale's
// general scaler, about 2.3 in the compiler-vectorised loop and about 1.3 in the AVX2 one used where the
// CPU has it (the same bytes), which matters when a 60 fps recording or an export shares two cores with
// the encoder. Any thread.

#include <cstddef>
#include <cstdint>

namespace kestrova::platform {

struct I420Planes {
  std::uint8_t* y;
  std::size_t y_stride;
  std::uint8_t* u;
  std::size_t u_stride;
  std::uint8_t* v;
  std::size_t v_stride;
};

// `width` and `height` even; the alpha byte is ignored.
void convert_bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out);
// The same from red, green, blue, alpha pixels.
void convert_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out);

// Makes `bytes` bytes of premultiplied RGBA pixels straight, in place.
using StraightenPixels = void (*)(std::uint8_t* rgba, std::size_t bytes);
// The same from premultiplied RGBA, giving the bytes its straight pixels would: a row pair whose pixels
// are all opaque (where premultiplied and straight agree) is read where it lies, in the one pass that
// also checks it; any other pair is converted again from a copy made straight by `straighten`.
void convert_premultiplied_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                                        std::uint32_t height, const I420Planes& out,
                                        StraightenPixels straighten);

}  // namespace kestrova::platform
