#include "platform/media/bgra_to_i420.h"

#include <algorithm>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#include <immintrin.h>
#define KESTROVA_AVX2_ROWS 1
#endif

namespace kestrova::platform {
namespace {

enum class PixelBytes : std::uint8_t { Bgra, Rgba };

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
std::uint8_t convert_bgra_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                               std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  return convert_rows_of<2, 0>(a, b, width, ya, yb, u, v);
}

KESTROVA_VECTOR_CLONES
std::uint8_t convert_rgba_rows(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                               std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  return convert_rows_of<0, 2>(a, b, width, ya, yb, u, v);
}

#ifdef KESTROVA_AVX2_ROWS
// The same row pair 32 pixels a step in AVX2, the rest by the plain loop; the same bytes, as the
// arithmetic is the same. The compiler's own vectorisation of the loop above pulls the interleaved
// channels apart byte by byte and runs at about 1 ns a pixel; here red and blue share a 32-bit lane as
// two 16-bit fields and green another, so one multiply-add (`pmaddwd`) per field pair does a whole pixel.
#pragma GCC push_options
#pragma GCC target("avx2")
// A 32-bit lane of two 16-bit coefficients: `low` for the lane's low field, `high` for its high one.
inline __m256i coefficients(int low, int high) {
  return _mm256_set1_epi32(
      static_cast<int>((static_cast<std::uint32_t>(high) << 16) | static_cast<std::uint16_t>(low)));
}

// Bytes 0 and 2 of each pixel as the low and high 16-bit fields of its lane, and bytes 1 and 3 likewise.
inline __m256i outer_bytes(__m256i px) {
  return _mm256_and_si256(px, _mm256_set1_epi32(0x00FF00FF));
}
inline __m256i inner_bytes(__m256i px) {
  return _mm256_and_si256(_mm256_srli_epi32(px, 8), _mm256_set1_epi32(0x00FF00FF));
}

// Eight pixels' luma, one per 32-bit lane, from their outer and inner bytes.
inline __m256i luma_of(__m256i outer, __m256i inner, __m256i y_rb) {
  const __m256i sum =
      _mm256_add_epi32(_mm256_madd_epi16(outer, y_rb), _mm256_madd_epi16(inner, coefficients(129, 0)));
  return _mm256_srli_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(0x1080)), 8);
}

// Four vectors of eight pixels' luma as 32 bytes in pixel order.
inline __m256i pack_luma(__m256i l0, __m256i l1, __m256i l2, __m256i l3) {
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(l0, l1), _mm256_packus_epi32(l2, l3));
  return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// Fields (outer or inner bytes) of eight pixels of each row summed over each 2 x 2 block, in the even
// lanes: at most 1020, so the 16-bit fields hold them.
inline __m256i block_sums(__m256i a, __m256i b) {
  const __m256i rows = _mm256_add_epi16(a, b);
  return _mm256_add_epi16(rows, _mm256_srli_epi64(rows, 32));
}

// One chroma plane's value of four blocks, in the even lanes, from their sums.
inline __m256i chroma_of(__m256i outer_sum, __m256i inner_sum, __m256i c_rb, __m256i c_g) {
  const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(outer_sum, c_rb), _mm256_madd_epi16(inner_sum, c_g));
  return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(0x20200)), 10);
}

// Four vectors of four blocks' chroma (even lanes) as 16 bytes in block order.
inline __m128i pack_chroma(__m256i c0, __m256i c1, __m256i c2, __m256i c3) {
  const __m256i low = _mm256_blend_epi32(c0, _mm256_slli_epi64(c1, 32), 0xAA);
  const __m256i high = _mm256_blend_epi32(c2, _mm256_slli_epi64(c3, 32), 0xAA);
  const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(low, high), _mm256_setzero_si256());
  const __m256i halves = _mm256_permute4x64_epi64(bytes, 0x08);
  return _mm_shuffle_epi8(_mm256_castsi256_si128(halves),
                          _mm_setr_epi8(0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15));
}

// `R`: the byte of red (0 or 2); blue is the other of bytes 0 and 2.
template <int R>
inline __m256i red_blue(int red, int blue) {
  return R == 0 ? coefficients(red, blue) : coefficients(blue, red);
}

template <int R>
std::uint8_t convert_rows_avx2(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t width,
                               std::uint8_t* ya, std::uint8_t* yb, std::uint8_t* u, std::uint8_t* v) {
  const __m256i y_rb = red_blue<R>(66, 25), u_rb = red_blue<R>(-38, 112), v_rb = red_blue<R>(112, -18);
  const __m256i u_g = coefficients(-74, 0), v_g = coefficients(-94, 0);
  __m256i alpha = _mm256_set1_epi32(-1);
  std::uint32_t x = 0;
  for (; x + 32 <= width; x += 32) {
    __m256i la[4], lb[4], cu[4], cv[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 4 * (x + 8 * k)));
      const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 4 * (x + 8 * k)));
      alpha = _mm256_and_si256(alpha, _mm256_and_si256(pa, pb));
      const __m256i oa = outer_bytes(pa), ia = inner_bytes(pa), ob = outer_bytes(pb), ib = inner_bytes(pb);
      la[k] = luma_of(oa, ia, y_rb);
      lb[k] = luma_of(ob, ib, y_rb);
      const __m256i outer_sum = block_sums(oa, ob), inner_sum = block_sums(ia, ib);
      cu[k] = chroma_of(outer_sum, inner_sum, u_rb, u_g);
      cv[k] = chroma_of(outer_sum, inner_sum, v_rb, v_g);
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(ya + x), pack_luma(la[0], la[1], la[2], la[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(yb + x), pack_luma(lb[0], lb[1], lb[2], lb[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + x / 2), pack_chroma(cu[0], cu[1], cu[2], cu[3]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + x / 2), pack_chroma(cv[0], cv[1], cv[2], cv[3]));
  }
  alignas(32) std::uint32_t lanes[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), alpha);
  std::uint32_t all = ~0u;
  for (std::uint32_t lane : lanes) all &= lane;
  auto rest = static_cast<std::uint8_t>(all >> 24);
  if (x < width)
    rest &= convert_rows_of<R, 2 - R>(a + 4 * x, b + 4 * x, width - x, ya + x, yb + x, u + x / 2, v + x / 2);
  return rest;
}
#pragma GCC pop_options
#endif

// A row pair converted; the AND of its alpha bytes.
using RowConverter = std::uint8_t (*)(const std::uint8_t*, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                                      std::uint8_t*, std::uint8_t*, std::uint8_t*);

// The byte order's row converter for this CPU.
RowConverter rows_for(PixelBytes order) {
#ifdef KESTROVA_AVX2_ROWS
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return order == PixelBytes::Bgra ? &convert_rows_avx2<2> : &convert_rows_avx2<0>;
#endif
  return order == PixelBytes::Bgra ? &convert_bgra_rows : &convert_rgba_rows;
}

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
  convert_to_i420(rows_for(PixelBytes::Bgra), bgra, stride, width, height, out);
}

void convert_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                          std::uint32_t height, const I420Planes& out) {
  convert_to_i420(rows_for(PixelBytes::Rgba), rgba, stride, width, height, out);
}

void convert_premultiplied_rgba_to_i420(const std::uint8_t* rgba, std::size_t stride, std::uint32_t width,
                                        std::uint32_t height, const I420Planes& out,
                                        StraightenPixels straighten) {
  const RowConverter rows = rows_for(PixelBytes::Rgba);
  std::vector<std::uint8_t> side;  // a row pair made straight
  for (std::uint32_t row = 0; row + 1 < height; row += 2) {
    const std::uint8_t* a = rgba + row * stride;
    std::uint8_t* ya = out.y + row * out.y_stride;
    std::uint8_t* u = out.u + (row / 2) * out.u_stride;
    std::uint8_t* v = out.v + (row / 2) * out.v_stride;
    if (rows(a, a + stride, width, ya, ya + out.y_stride, u, v) == 255) continue;
    // Seldom: the pair is converted again, from its straight pixels.
    const std::size_t bytes = std::size_t{width} * 4;
    side.resize(2 * bytes);
    std::copy_n(a, bytes, side.data());
    std::copy_n(a + stride, bytes, side.data() + bytes);
    straighten(side.data(), side.size());
    rows(side.data(), side.data() + bytes, width, ya, ya + out.y_stride, u, v);
  }
}

}  // namespace kestrova::platform
