#include "platform/media/bgra_to_i420.h"

#include <algorithm>
#include <vector>

namespace kestrova::platform {
namespace {

// Plain loops the compiler vectorises (64-bit indices: a 32-bit one may wrap, which stops it); the AVX2
// clone is picked at load time where the CPU has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KESTROVA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVA_VECTOR_CLONES
#endif

// `R` and `B`: the byte of red and of blue in a pixel (2 and 0 for BGRA). The AND of the two rows' alpha
// bytes, 255 when every pixel is opaque; it costs nothing where the caller ignores it.
template <int R, int B>
__attribute__((always_inline)) inline std::uint8_t convert_rows_of(
    const std::uint8_t* __restrict a, const std::uint8_t* __restrict b, std::uint32_t width,
    std::uint8_t* __restrict ya, std::uint8_t* __restrict yb, std::uint8_t* __restrict u,
    std::uint8_t* __restrict v) {
  std::uint8_t alpha = 255;
  for (std::size_t x = 0; x < width; ++x) {
    ya[x] =
        static_cast<std::uint8_t>((66 * a[4 * x + R] + 129 * a[4 * x + 1] + 25 * a[4 * x + B] + 0x1080) >> 8);
    yb[x] =
        static_cast<std::uint8_t>((66 * b[4 * x + R] + 129 * b[4 * x + 1] + 25 * b[4 * x + B] + 0x1080) >> 8);
    alpha &= a[4 * x + 3] & b[4 * x + 3];
  }
  // Sums of four pixels, so the shift is two bits longer and the rounding term four times larger.
  for (std::size_t x = 0; x < width / 2; ++x) {
    const int blue = a[8 * x + B] + a[8 * x + 4 + B] + b[8 * x + B] + b[8 * x + 4 + B];
    const int green = a[8 * x + 1] + a[8 * x + 5] + b[8 * x + 1] + b[8 * x + 5];
    const int red = a[8 * x + R] + a[8 * x + 4 + R] + b[8 * x + R] + b[8 * x + 4 + R];
    u[x] = static_cast<std::uint8_t>((112 * blue - 74 * green - 38 * red + 0x20200) >> 10);
    v[x] = static_cast<std::uint8_t>((112 * red - 94 * green - 18 * blue + 0x20200) >> 10);
  }
  return alpha;
}

KESTROVA_VECTOR_CLONES
void convert_bgra_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint8_t* ya,
                       std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  convert_rows_of<2, 0>(a, b, width, ya, yb, u, v);
}

KESTROVA_VECTOR_CLONES
void convert_rgba_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width, std::uint8_t* ya,
                       std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  convert_rows_of<0, 2>(a, b, width, ya, yb, u, v);
}

KESTROVA_VECTOR_CLONES
std::uint8_t convert_rgba_rows_alpha(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                                     std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  return convert_rows_of<0, 2>(a, b, width, ya, yb, u, v);
}

using RowConverter = void (*)(const std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                              std::uint8_t*, std::uint8_t*, std::uint8_t*);

void convert_to_i420(RowConverter rows, const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                     std::uint32_t height, const I420Planes& out) {
  for (std::uint32_t row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* a = pixels + row * stride;
    std::uint8_t* ya = out.y + row * out.y_stride;
    rows(a, a + stride, width, ya, ya + out.y_stride, out.u + (row / 2) * out.u_stride,
         out.v + (row / 2) * out.v_stride);
  }
}

}  // namespace

void convert_bgra_to_i420(const std::uint8_t* bgra, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out) {
  convert_to_i420(&convert_bgra_rows, bgra, stride, width, height, out);
}

void convert_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out) {
  convert_to_i420(&convert_rgba_rows, rgba, stride, width, height, out);
}

void convert_premultiplied_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                                        std::uint32_t height, const I420Planes& out,
                                        StraightenPixels straighten) {
  std::vector<std::uint8_t> side;  // a row pair made straight
  for (std::uint32_t row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* a = rgba + row * stride;
    std::uint8_t* ya = out.y + row * out.y_stride;
    std::uint8_t* u = out.u + (row / 2) * out.u_stride;
    std::uint8_t* v = out.v + (row / 2) * out.v_stride;
    if (convert_rgba_rows_alpha(a, a + stride, width, ya, ya + out.y_stride, u, v) == 255) continue;
    // Seldom: the pair is converted again, from its straight pixels.
    const std::size_t bytes = std::size_t{width} * 4;
    side.resize(2 * bytes);
    std::copy_n(a, bytes, side.data());
    std::copy_n(a + stride, bytes, side.data() + bytes);
    straighten(side.data(), side.size());
    convert_rgba_rows(side.data(), side.data() + bytes, width, ya, ya + out.y_stride, u, v);
  }
}

}  // namespace kestrova::platform
