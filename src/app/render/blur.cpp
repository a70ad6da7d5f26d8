#include "app/render/blur.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "app/render/canvas.h"
#include "common/numeric/saturating_cast.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

constexpr std::uint64_t kParallelPixels = 65536;

__extension__ using u128 = unsigned __int128;

// Sums are 64-bit: with 32 bits, S × 1024 wraps from a radius of about 8,000.
//
// Every sample divides by d; a 64-bit division costs tens of cycles, most of a pass. A numerator is at most
// about 257·d (a window of 2r + 1 samples of 255, scaled by 1024 < d / (2r + 1)), so for d < 2^27 the
// product with m = ceil(2^64 / d) is off from n / d by less than 1 / d and its top half is the exact
// quotient.
//
// When every numerator is below 2^31 (radii up to about 4,000), the column passes run on 32-bit sums and
// divide through a double reciprocal, which vectorises: the product is off from n / d by less than 2^-42
// (q <= 257, two roundings of 2^-53), a quotient that is not whole lies at least 1 / d > 2^-27 below the
// next integer, so truncating product + 2^-34 gives the exact quotient.
struct Pass {
  std::int64_t r;
  std::uint64_t f;
  std::uint64_t d;
  std::uint64_t m = 0;
  double reciprocal = 0;  // non-zero: the 32-bit road applies
  explicit Pass(const ExtendedBoxKernel& k) : r(k.radius), f(k.fraction), d(k.divisor) {
    if (d >= 2 && d < (std::uint64_t{1} << 27)) m = UINT64_MAX / d + 1;
    if (m != 0 && r < 4096 &&
        (2 * std::uint64_t(r) + 1) * 255 * 1024 + f * 510 + d / 2 < (std::uint64_t{1} << 31))
      reciprocal = 1.0 / static_cast<double>(d);
  }
  std::uint64_t divide(std::uint64_t n) const {
    return m != 0 ? static_cast<std::uint64_t>((u128{n} * m) >> 64) : n / d;
  }
};

// One pass along a line of n pixels of C channels, packed; edges clamp. All channels of a pixel move
// together, and only the first and last r + 1 pixels read through clamped indices.
template <int C>
void pass_line(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, const Pass& k) {
  const std::int64_t r = k.r;
  const std::uint64_t tail = static_cast<std::uint64_t>(std::max<std::int64_t>(r - (n - 1), 0));
  std::uint64_t s[C];
  for (int c = 0; c < C; ++c)
    s[c] = static_cast<std::uint64_t>(r) * in[c] + std::uint64_t{in[(n - 1) * C + c]} * tail;
  for (std::int64_t i = 0; i <= std::min(n - 1, r); ++i)
    for (int c = 0; c < C; ++c) s[c] += in[i * C + c];
  // The window always holds the sample leaving it, so the sums never go below it.
  auto step = [&](std::int64_t i, const std::uint8_t* before, const std::uint8_t* leaving,
                  const std::uint8_t* after) {
    for (int c = 0; c < C; ++c) {
      const std::uint64_t v = k.divide(s[c] * 1024 + k.f * (std::uint64_t{before[c]} + after[c]) + k.d / 2);
      out[i * C + c] = static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255));
      s[c] = s[c] - leaving[c] + after[c];
    }
  };
  auto at = [&](std::int64_t j) { return in + std::clamp<std::int64_t>(j, 0, n - 1) * C; };
  // [inner0, inner1): i - r - 1 >= 0 and i + r + 1 <= n - 1.
  const std::int64_t inner0 = std::min(n, r + 1), inner1 = std::max(inner0, n - r - 1);
  std::int64_t i = 0;
  for (; i < inner0; ++i) step(i, at(i - r - 1), at(i - r), at(i + r + 1));
  for (; i < inner1; ++i) step(i, in + (i - r - 1) * C, in + (i - r) * C, in + (i + r + 1) * C);
  for (; i < n; ++i) step(i, at(i - r - 1), at(i - r), at(i + r + 1));
}

// Plain loops the compiler vectorises; the AVX2 clone is picked at load time where the CPU has it.
// Not under ThreadSanitizer: the clones' resolver is instrumented and runs while the program is relocated,
// before the sanitizer's runtime is up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESTROVA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVA_VECTOR_CLONES
#endif

// One output row of lanes on the 32-bit road.
KESTROVA_VECTOR_CLONES
void step_lanes(const std::uint8_t* __restrict before, const std::uint8_t* __restrict leaving,
                const std::uint8_t* __restrict after, std::uint8_t* __restrict dst,
                std::uint32_t* __restrict sums, std::size_t lanes, std::uint32_t f, std::uint32_t half,
                double reciprocal) {
  for (std::size_t l = 0; l < lanes; ++l) {
    const std::uint32_t n = sums[l] * 1024 + f * (std::uint32_t{before[l]} + after[l]) + half;
    const auto q =
        static_cast<std::int32_t>(static_cast<double>(static_cast<std::int32_t>(n)) * reciprocal + 0x1p-34);
    dst[l] = static_cast<std::uint8_t>(std::min(q, 255));
    sums[l] = sums[l] - leaving[l] + after[l];
  }
}

// One pass down the columns [col0, col1) of a buffer of n rows, `stride` bytes a row, keeping one running sum
// per column and channel so that memory is walked row by row.
template <int C>
void pass_columns(const std::uint8_t* in, std::uint8_t* out, std::int64_t n, std::size_t stride,
                  std::size_t col0, std::size_t col1, const Pass& k) {
  const std::size_t lanes = (col1 - col0) * C;
  auto row = [&](std::int64_t i) { return in + std::clamp<std::int64_t>(i, 0, n - 1) * stride + col0 * C; };
  const std::uint64_t tail = static_cast<std::uint64_t>(std::max<std::int64_t>(k.r - (n - 1), 0));
  if (k.reciprocal != 0) {
    // The window sum is at most (2r + 1) × 255, within 32 bits on this road.
    std::vector<std::uint32_t> sums(lanes, 0);
    const auto r = static_cast<std::uint32_t>(k.r), t = static_cast<std::uint32_t>(tail);
    for (std::size_t l = 0; l < lanes; ++l) sums[l] = r * row(0)[l] + t * row(n - 1)[l];
    for (std::int64_t i = 0; i <= std::min(n - 1, k.r); ++i) {
      const std::uint8_t* src = row(i);
      for (std::size_t l = 0; l < lanes; ++l) sums[l] += src[l];
    }
    for (std::int64_t i = 0; i < n; ++i)
      step_lanes(row(i - k.r - 1), row(i - k.r), row(i + k.r + 1), out + i * stride + col0 * C, sums.data(),
                 lanes, static_cast<std::uint32_t>(k.f), static_cast<std::uint32_t>(k.d / 2), k.reciprocal);
    return;
  }
  std::vector<std::uint64_t> sums(lanes, 0);
  for (std::size_t l = 0; l < lanes; ++l) sums[l] = static_cast<std::uint64_t>(k.r) * row(0)[l];
  for (std::int64_t i = 0; i <= std::min(n - 1, k.r); ++i) {
    const std::uint8_t* src = row(i);
    for (std::size_t l = 0; l < lanes; ++l) sums[l] += src[l];
  }
  for (std::size_t l = 0; l < lanes; ++l) sums[l] += row(n - 1)[l] * tail;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::uint8_t* before = row(i - k.r - 1);
    const std::uint8_t* after = row(i + k.r + 1);
    const std::uint8_t* leaving = row(i - k.r);
    std::uint8_t* dst = out + i * stride + col0 * C;
    for (std::size_t l = 0; l < lanes; ++l) {
      std::uint64_t v = k.divide(sums[l] * 1024 + k.f * (std::uint64_t{before[l]} + after[l]) + k.d / 2);
      dst[l] = static_cast<std::uint8_t>(std::min<std::uint64_t>(v, 255));
      sums[l] = (sums[l] >= leaving[l] ? sums[l] - leaving[l] : 0) + after[l];
    }
  }
}

// Splits [0, n) into `bands` consecutive ranges of ceil(n / bands) and runs them on scoped workers.
void for_bands(std::size_t n, unsigned bands, const std::function<void(std::size_t, std::size_t)>& body) {
  if (bands <= 1) {
    body(0, n);
    return;
  }
  std::size_t per = (n + bands - 1) / bands;
  std::size_t count = (n + per - 1) / per;
  platform::run_scoped_workers(count, [&](std::size_t i) { body(i * per, std::min(n, (i + 1) * per)); });
}

bool blurs(float sigma) {
  return sigma > 0;
}

// columns[l] = the sum of lane l over `count` rows of `strip` from `first`.
KESTROVA_VECTOR_CLONES
void add_rows(const Pixmap& strip, std::uint32_t first, std::uint32_t count,
              std::uint32_t* __restrict columns) {
  const std::size_t n = strip.stride();
  std::fill(columns, columns + n, 0);
  for (std::uint32_t j = 0; j < count; ++j) {
    const std::uint8_t* __restrict src = strip.row(first + j);
    for (std::size_t l = 0; l < n; ++l) columns[l] += src[l];
  }
}

// out[l] = a[l] × wa[l] + b[l] × wb[l], which the caller keeps within 16 bits.
KESTROVA_VECTOR_CLONES
void weigh_lanes(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                 const std::uint16_t* __restrict wa, const std::uint16_t* __restrict wb,
                 std::uint16_t* __restrict out, std::size_t lanes) {
  for (std::size_t l = 0; l < lanes; ++l)
    out[l] = static_cast<std::uint16_t>(std::uint32_t{a[l]} * wa[l] + std::uint32_t{b[l]} * wb[l]);
}

// out[l] = (a[l] × wa + b[l] × wb + half) >> shift.
KESTROVA_VECTOR_CLONES
void mix_lanes(const std::uint16_t* __restrict a, const std::uint16_t* __restrict b,
               std::uint8_t* __restrict out, std::size_t lanes, std::uint32_t wa, std::uint32_t wb,
               std::uint32_t half, int shift) {
  for (std::size_t l = 0; l < lanes; ++l)
    out[l] = static_cast<std::uint8_t>((std::uint32_t{a[l]} * wa + std::uint32_t{b[l]} * wb + half) >> shift);
}

// dst[x × 4 + c] = the rounded mean of the two-by-two square whose column sums are columns[x × 8 + c] and
// columns[x × 8 + 4 + c].
KESTROVA_VECTOR_CLONES
void sum_pairs(const std::uint32_t* __restrict columns, std::uint8_t* __restrict dst, std::size_t pixels) {
  for (std::size_t x = 0; x < pixels; ++x)
    for (std::size_t c = 0; c < 4; ++c)
      dst[x * 4 + c] = static_cast<std::uint8_t>((columns[x * 8 + c] + columns[x * 8 + 4 + c] + 2) >> 2);
}

// `pixels` source-over onto `dst`: an opaque pixel replaces, any other blends.
void over_row(const std::uint8_t* pixels, std::uint8_t* dst, std::uint32_t count) {
  std::uint32_t x = 0;
  while (x < count) {
    std::uint32_t run = x;
    while (run < count && pixels[run * 4 + 3] == 255) ++run;
    std::memcpy(dst + std::size_t{x} * 4, pixels + std::size_t{x} * 4, std::size_t{run - x} * 4);
    for (x = run; x < count && pixels[x * 4 + 3] != 255; ++x) {
      const unsigned keep = 255u - pixels[x * 4 + 3];
      for (int k = 0; k < 4; ++k)
        dst[x * 4 + k] = static_cast<std::uint8_t>(pixels[x * 4 + k] + (dst[x * 4 + k] * keep + 127) / 255);
    }
  }
}

}  // namespace

HoleSpan hole_span(const SkipRect* hole, std::uint32_t w, std::uint32_t h) {
  if (hole == nullptr) return {};
  const auto clip = [](std::int64_t v, std::uint32_t most) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, most));
  };
  return {clip(hole->x, w), clip(std::int64_t{hole->x} + hole->width, w), clip(hole->y, h),
          clip(std::int64_t{hole->y} + hole->height, h)};
}

ExtendedBoxKernel box_kernel(float sigma) {
  ExtendedBoxKernel k;
  if (!blurs(sigma)) {
    k.divisor = 1024;
    return k;
  }
  double s2 = double{sigma} * sigma;
  k.radius = saturating_cast<std::uint32_t>(std::floor((std::sqrt(4 * s2 + 1) - 1) * 0.5));
  double r = k.radius;
  double f = (s2 - r * (r + 1)) * (2 * r + 1) / (2 * (3 * (r + 1) * (r + 1) - s2));
  if (!std::isfinite(f)) f = 0;
  k.fraction = saturating_cast<std::uint32_t>(std::round(std::clamp(f, 0.0, 1.0) * 1024));
  k.divisor = std::uint64_t{k.radius} * 2048 + 2 * std::uint64_t{k.fraction} + 1024;
  return k;
}

std::uint32_t box_kernel_extent(float sigma) {
  if (!blurs(sigma)) return 0;
  ExtendedBoxKernel k = box_kernel(sigma);
  return k.fraction != 0 && k.radius < UINT32_MAX ? k.radius + 1 : k.radius;
}

unsigned blur_band_count(std::uint32_t n) {
  return std::clamp(n / 32, 1u, std::max(1u, platform::available_parallelism()));
}

void blur_alpha(Pixmap& pixmap, float sigma) {
  if (!blurs(sigma)) return;
  const std::size_t w = pixmap.width(), h = pixmap.height();
  std::vector<std::uint8_t> a(w * h), b(w * h);
  for (std::size_t i = 0; i < w * h; ++i) a[i] = pixmap.data()[i * 4 + 3];
  Pass k(box_kernel(sigma));
  for (int round = 0; round < 3; ++round) {
    for (std::size_t y = 0; y < h; ++y) {
      // A shadow's mask repeats its rows (the straight middle of a shape, the empty margin): a row equal to
      // the one above blurs to the same row.
      if (y > 0 && std::memcmp(&a[y * w], &a[(y - 1) * w], w) == 0) {
        std::memcpy(&b[y * w], &b[(y - 1) * w], w);
        continue;
      }
      pass_line<1>(&a[y * w], &b[y * w], static_cast<std::int64_t>(w), k);
    }
    pass_columns<1>(b.data(), a.data(), h, w, 0, w, k);
  }
  for (std::size_t i = 0; i < w * h; ++i) pixmap.data()[i * 4 + 3] = a[i];
}

void blur_canvas(Pixmap& pixmap, float sigma) {
  if (!blurs(sigma)) return;
  const std::size_t w = pixmap.width(), h = pixmap.height(), stride = pixmap.stride();
  std::vector<std::uint8_t> second(pixmap.byte_size());
  std::uint8_t* a = pixmap.data();
  std::uint8_t* b = second.data();
  const bool parallel = std::uint64_t{w} * h >= kParallelPixels;
  const unsigned row_bands = parallel ? blur_band_count(pixmap.height()) : 1;
  const unsigned column_bands = parallel ? blur_band_count(pixmap.width()) : 1;
  Pass k(box_kernel(sigma));
  for (int round = 0; round < 3; ++round) {
    for_bands(h, row_bands, [&](std::size_t y0, std::size_t y1) {
      for (std::size_t y = y0; y < y1; ++y)
        pass_line<4>(a + y * stride, b + y * stride, static_cast<std::int64_t>(w), k);
    });
    for_bands(w, column_bands,
              [&](std::size_t x0, std::size_t x1) { pass_columns<4>(b, a, h, stride, x0, x1, k); });
  }
}

namespace {

// The pieces of [0, n) a line pass must make exact when its outputs in [u0, u1) go unread: the whole line,
// or the stretches before and after that hole, each with `reach` more input on its hole side. A pass reads
// its neighbours up to r + 1 away, so three of them make output exact `reach` = 3 (r + 1) away from where
// the input stops. Indices are of the padded line: `pad` positions come before position 0.
struct LinePieces {
  std::size_t count = 1;
  std::size_t from[2] = {0, 0}, to[2] = {0, 0};  // padded positions computed
  std::size_t keep_to = 0, keep_from = 0;        // unpadded outputs [0, keep_to) and [keep_from, n) are exact
};

LinePieces line_pieces(std::size_t n, std::size_t pad, std::size_t u0, std::size_t u1, std::size_t reach) {
  LinePieces out;
  out.from[0] = 0, out.to[0] = n + 2 * pad;
  out.keep_to = n, out.keep_from = n;
  // Not worth cutting unless the two pieces' spans leave something out.
  if (u1 <= u0 || u1 - u0 <= 2 * reach) return out;
  out.count = 2;
  out.to[0] = pad + u0 + reach;
  out.from[1] = pad + u1 - reach, out.to[1] = n + 2 * pad;
  out.keep_to = u0, out.keep_from = u1;
  return out;
}

// Runs [from, to) split where `cuts` fall inside, each run wholly on one side of every cut.
std::size_t next_cut(std::size_t from, std::size_t to, std::initializer_list<std::size_t> cuts) {
  for (const std::size_t c : cuts)
    if (c > from && c < to) to = c;
  return to;
}

// One padded blur: its image, kernel, padding and the pieces of each line its passes make exact.
struct PaddedBlur {
  Pixmap& pixmap;
  const Pass& k;
  std::size_t w, h, e, p;
  HoleSpan hole;
  // The rows whose row passes the column passes read only beside the hole.
  std::size_t inner_y0, inner_y1;
  LinePieces across, whole_row, down, whole_column;

  // Rows go eight at a time, laid side by side as the lanes of a column pass (position along the row by
  // position): one running sum a lane, as the columns below, instead of a chain of sums along each row.
  void row_passes(std::size_t y0, std::size_t y1) const {
    constexpr std::size_t kRows = 8;
    const std::size_t n = w + 4 * e;
    std::vector<std::uint8_t> block(n * kRows * 4), other(n * kRows * 4);
    for (std::size_t r0 = y0; r0 < y1;) {
      const std::size_t r1 = next_cut(r0, std::min(y1, r0 + kRows), {inner_y0, inner_y1});
      const std::size_t rows = r1 - r0, bstride = rows * 4;
      const LinePieces& pieces = r0 >= inner_y0 && r0 < inner_y1 ? across : whole_row;
      std::fill(block.begin(), block.end(), 0);
      for (std::size_t j = 0; j < rows; ++j) {
        const std::uint8_t* src = pixmap.row(static_cast<std::uint32_t>(r0 + j));
        for (std::size_t i = 0; i < pieces.count; ++i) {
          const std::size_t x_from = std::max(pieces.from[i], p) - p, x_to = std::min(pieces.to[i] - p, w);
          for (std::size_t x = x_from; x < x_to; ++x)
            std::memcpy(&block[(p + x) * bstride + j * 4], src + x * 4, 4);
        }
      }
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < pieces.count; ++i) {
          const std::size_t at = pieces.from[i] * bstride;
          pass_columns<4>(block.data() + at, other.data() + at,
                          static_cast<std::int64_t>(pieces.to[i] - pieces.from[i]), bstride, 0, rows, k);
        }
        block.swap(other);
      }
      for (std::size_t j = 0; j < rows; ++j) {
        std::uint8_t* dst = pixmap.row(static_cast<std::uint32_t>(r0 + j));
        for (std::size_t x = 0; x < pieces.keep_to; ++x)
          std::memcpy(dst + x * 4, &block[(p + x) * bstride + j * 4], 4);
        for (std::size_t x = pieces.keep_from; x < w; ++x)
          std::memcpy(dst + x * 4, &block[(p + x) * bstride + j * 4], 4);
      }
      r0 = r1;
    }
  }

  // Columns in blocks of at most `block_columns`.
  void column_passes(std::size_t x0, std::size_t x1, std::size_t block_columns) const {
    const std::size_t n = h + 4 * e;
    for (std::size_t c0 = x0; c0 < x1;) {
      const std::size_t c1 = next_cut(c0, std::min(x1, c0 + block_columns), {hole.x0, hole.x1});
      const std::size_t bw = c1 - c0, bstride = bw * 4;
      const LinePieces& pieces = c0 >= hole.x0 && c0 < hole.x1 ? down : whole_column;
      std::vector<std::uint8_t> block(n * bstride, 0), other(n * bstride);
      for (std::size_t i = 0; i < pieces.count; ++i) {
        const std::size_t y_from = std::max(pieces.from[i], p) - p, y_to = std::min(pieces.to[i] - p, h);
        for (std::size_t y = y_from; y < y_to; ++y)
          std::memcpy(&block[(p + y) * bstride], pixmap.row(static_cast<std::uint32_t>(y)) + c0 * 4, bstride);
      }
      for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < pieces.count; ++i) {
          const std::size_t at = pieces.from[i] * bstride;
          pass_columns<4>(block.data() + at, other.data() + at,
                          static_cast<std::int64_t>(pieces.to[i] - pieces.from[i]), bstride, 0, bw, k);
        }
        block.swap(other);
      }
      const auto copy_back = [&](std::size_t y_from, std::size_t y_to) {
        for (std::size_t y = y_from; y < y_to; ++y)
          std::memcpy(pixmap.row(static_cast<std::uint32_t>(y)) + c0 * 4, &block[(p + y) * bstride], bstride);
      };
      copy_back(0, pieces.keep_to);
      copy_back(pieces.keep_from, h);
      c0 = c1;
    }
  }
};

}  // namespace

void blur_pixmap_padded(Pixmap& pixmap, float sigma, const HoleSpan* unread) {
  if (!blurs(sigma)) return;
  const std::size_t w = pixmap.width(), h = pixmap.height();
  Pass k(box_kernel(sigma));
  // From this radius on, the first pass along the shorter side already rounds every sample to 0 (its
  // sum over the line is below half the divisor): the exact result is transparent, and the padding the
  // passes would need is gigabytes.
  if (std::uint64_t(k.r) >= 255 * std::uint64_t(std::min(w, h)) + 511) {
    std::memset(pixmap.data(), 0, pixmap.byte_size());
    return;
  }
  const std::size_t e = box_kernel_extent(sigma);
  const std::size_t p = 2 * e;
  const bool parallel = std::uint64_t{w} * h >= kParallelPixels;
  // Three passes each way: the column passes make rows within `reach` of where their input stops inexact,
  // and read the row passes' output that far into the hole.
  const std::size_t reach = 3 * (static_cast<std::size_t>(k.r) + 1);
  HoleSpan hole;
  if (unread != nullptr && unread->x1 > unread->x0 && unread->y1 > unread->y0)
    hole = {std::min<std::uint32_t>(unread->x0, static_cast<std::uint32_t>(w)),
            std::min<std::uint32_t>(unread->x1, static_cast<std::uint32_t>(w)),
            std::min<std::uint32_t>(unread->y0, static_cast<std::uint32_t>(h)),
            std::min<std::uint32_t>(unread->y1, static_cast<std::uint32_t>(h))};
  // The rows whose row passes the column passes read only beside the hole.
  const LinePieces by_column = line_pieces(h, 0, hole.y0, hole.y1, reach);
  const std::size_t inner_y0 = by_column.count == 2 ? by_column.to[0] : 0;
  const std::size_t inner_y1 = by_column.count == 2 ? std::max(inner_y0, by_column.from[1]) : 0;
  const LinePieces across = line_pieces(w, p, hole.x0, hole.x1, reach);
  const PaddedBlur blur{pixmap,
                        k,
                        w,
                        h,
                        e,
                        p,
                        hole,
                        inner_y0,
                        inner_y1,
                        across,
                        line_pieces(w, p, 0, 0, 0),
                        line_pieces(h, p, hole.y0, hole.y1, reach),
                        line_pieces(h, p, 0, 0, 0)};
  for_bands(h, parallel ? blur_band_count(pixmap.height()) : 1,
            [&](std::size_t y0, std::size_t y1) { blur.row_passes(y0, y1); });
  // Columns in blocks of at most 32, fewer when the padding is long, so a block stays within 8 MiB.
  const std::size_t n = h + 4 * e;
  const std::size_t block_columns = std::clamp<std::size_t>((std::size_t{8} << 20) / (n * 4), 1, 32);
  for_bands(w, parallel ? blur_band_count(pixmap.width()) : 1,
            [&](std::size_t x0, std::size_t x1) { blur.column_passes(x0, x1, block_columns); });
}

std::uint32_t blur_reduction(float sigma) {
  if (!(sigma >= 16)) return 1;
  std::uint32_t factor = 1;
  while (factor < 64 && sigma / static_cast<float>(2 * factor) >= 8) factor *= 2;
  return factor;
}

float reduced_blur_sigma(float sigma, std::uint32_t factor) {
  if (factor <= 1) return sigma;
  // Variances add: the factor-wide mean has (f² - 1) / 12, the bilinear enlargement (a tent f wide) f² / 6.
  const double f = factor;
  const double rest = double{sigma} * sigma - (f * f - 1) / 12 - f * f / 6;
  return static_cast<float>(std::sqrt(std::max(rest, 0.0)) / f);
}

void reduce_rows(const Pixmap& strip, std::uint32_t factor, Pixmap& out, std::uint32_t first_row,
                 std::uint32_t rows) {
  const std::uint32_t w = out.width();
  if (factor == 0 || strip.width() != std::uint64_t{w} * factor ||
      strip.height() < std::uint64_t{rows} * factor || first_row + std::uint64_t{rows} > out.height())
    return;
  const std::uint32_t area = factor * factor;
  // Columns first (every lane of the strip's width, which vectorises), then the factor-wide groups.
  std::vector<std::uint32_t> columns(strip.stride());
  for (std::uint32_t r = 0; r < rows; ++r) {
    add_rows(strip, r * factor, factor, columns.data());
    std::uint8_t* dst = out.row(first_row + r);
    if (factor == 2) {
      // The factor every wide blur takes first: pairs summed lane by lane, divided by a shift.
      sum_pairs(columns.data(), dst, std::size_t{w});
      continue;
    }
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t sum[4] = {0, 0, 0, 0};
      const std::uint32_t* group = &columns[std::size_t{x} * factor * 4];
      for (std::uint32_t i = 0; i < factor; ++i)
        for (int c = 0; c < 4; ++c) sum[c] += group[i * 4 + c];
      for (int c = 0; c < 4; ++c) dst[x * 4 + c] = static_cast<std::uint8_t>((sum[c] + area / 2) / area);
    }
  }
}

namespace {

// The two reduced pixels an enlarged one mixes. Positions in units of 1 / (2 factor) of a reduced pixel:
// full pixel x lies at 2x + 1 - factor.
struct EnlargeTap {
  std::int64_t i0, i1;
  std::uint32_t w1;  // weight of i1, in 1 / unit
};

EnlargeTap enlarge_tap(std::uint64_t p, std::int64_t n, std::uint32_t factor) {
  const std::int64_t unit = 2 * std::int64_t{factor};
  const std::int64_t pos =
      2 * static_cast<std::int64_t>(std::min<std::uint64_t>(p, INT64_MAX / 4)) + 1 - std::int64_t{factor};
  std::int64_t i = pos >= 0 ? pos / unit : -((-pos + unit - 1) / unit);
  const auto frac = static_cast<std::uint32_t>(pos - i * unit);
  return EnlargeTap{std::clamp<std::int64_t>(i, 0, n - 1), std::clamp<std::int64_t>(i + 1, 0, n - 1), frac};
}

}  // namespace

void enlarge_over(const Pixmap& reduced, std::uint32_t factor, std::uint64_t x0, std::uint64_t y0,
                  Pixmap& out, const SkipRect* hole, EnlargeMode mode) {
  if (!std::has_single_bit(factor) || factor > 64) return;
  const std::int64_t rw = reduced.width(), rh = reduced.height();
  const std::uint32_t w = out.width(), h = out.height();
  const std::int64_t unit = 2 * std::int64_t{factor};
  const auto tap = [factor](std::uint64_t p, std::int64_t n) { return enlarge_tap(p, n, factor); };
  // Per output column: the byte offsets of its two reduced pixels, and their weights lane by lane.
  std::vector<std::uint32_t> left(w), right(w);
  std::vector<std::uint16_t> weight_left(std::size_t{w} * 4), weight_right(std::size_t{w} * 4);
  for (std::uint32_t x = 0; x < w; ++x) {
    const EnlargeTap c = tap(x0 + x, rw);
    left[x] = static_cast<std::uint32_t>(c.i0 * 4), right[x] = static_cast<std::uint32_t>(c.i1 * 4);
    for (std::size_t k = 0; k < 4; ++k) {
      weight_left[std::size_t{x} * 4 + k] = static_cast<std::uint16_t>(unit - c.w1);
      weight_right[std::size_t{x} * 4 + k] = static_cast<std::uint16_t>(c.w1);
    }
  }
  // Each reduced row is enlarged across once, into lanes of at most 255 × unit (16 bits); an output row
  // then mixes two of them, lane by lane. The same sums as mixing rows first: the bytes do not change.
  // The two pixels each column reads are gathered first, so that the weighing runs over plain lanes.
  const auto across = [&](std::int64_t row, std::uint16_t* lanes, std::uint8_t* gathered_left,
                          std::uint8_t* gathered_right, std::uint32_t x_from, std::uint32_t x_to) {
    if (x_to <= x_from) return;
    const std::uint8_t* src = reduced.row(static_cast<std::uint32_t>(row));
    for (std::uint32_t x = x_from; x < x_to; ++x) {
      std::memcpy(gathered_left + std::size_t{x} * 4, src + left[x], 4);
      std::memcpy(gathered_right + std::size_t{x} * 4, src + right[x], 4);
    }
    const std::size_t at = std::size_t{x_from} * 4;
    weigh_lanes(gathered_left + at, gathered_right + at, weight_left.data() + at, weight_right.data() + at,
                lanes + at, std::size_t{x_to - x_from} * 4);
  };
  // unit² is a power of two: the rounding division is a shift.
  const std::uint32_t whole = static_cast<std::uint32_t>(unit * unit);
  const int shift = std::countr_zero(whole);
  const std::size_t lanes = std::size_t{w} * 4;
  const HoleSpan span = hole_span(hole, w, h);
  const auto rows = [&](std::size_t from, std::size_t to) {
    // The two enlarged rows last used, by reduced row; one enlarged for the hole's rows only has its
    // columns beside the hole.
    std::array<std::vector<std::uint16_t>, 2> held{std::vector<std::uint16_t>(lanes),
                                                   std::vector<std::uint16_t>(lanes)};
    std::array<std::int64_t, 2> held_row{-1, -1};
    std::array<bool, 2> held_whole{false, false};
    std::vector<std::uint8_t> gathered_left(lanes), gathered_right(lanes);
    const auto enlarged = [&](std::int64_t row, bool whole_row) -> const std::uint16_t* {
      for (int i = 0; i < 2; ++i) {
        if (held_row[i] != row || (whole_row && !held_whole[i])) continue;
        return held[i].data();
      }
      // Rows go down: the lower-numbered one is no longer needed (or this one, held in part).
      int i = held_row[0] < held_row[1] ? 0 : 1;
      if (held_row[1 - i] == row) i = 1 - i;
      if (whole_row) {
        across(row, held[i].data(), gathered_left.data(), gathered_right.data(), 0, w);
      } else {
        across(row, held[i].data(), gathered_left.data(), gathered_right.data(), 0, span.x0);
        across(row, held[i].data(), gathered_left.data(), gathered_right.data(), span.x1, w);
      }
      held_row[i] = row;
      held_whole[i] = whole_row;
      return held[i].data();
    };
    std::vector<std::uint8_t> mixed(mode == EnlargeMode::Over ? lanes : 0);
    for (std::size_t y = from; y < to; ++y) {
      const EnlargeTap t = tap(y0 + y, rh);
      const bool whole_row = !span.covers_row(y);
      const std::uint16_t* a = enlarged(t.i0, whole_row);
      const std::uint16_t* b = enlarged(t.i1, whole_row);
      const auto part = [&](std::uint32_t x_from, std::uint32_t x_to) {
        if (x_to <= x_from) return;
        const std::size_t at = std::size_t{x_from} * 4, count = std::size_t{x_to - x_from} * 4;
        std::uint8_t* row = out.row(static_cast<std::uint32_t>(y)) + at;
        if (mode == EnlargeMode::Replace) {
          mix_lanes(a + at, b + at, row, count, static_cast<std::uint32_t>(unit) - t.w1, t.w1, whole / 2,
                    shift);
          return;
        }
        mix_lanes(a + at, b + at, mixed.data() + at, count, static_cast<std::uint32_t>(unit) - t.w1, t.w1,
                  whole / 2, shift);
        over_row(mixed.data() + at, row, x_to - x_from);
      };
      if (span.covers_row(y)) {
        part(0, span.x0);
        part(span.x1, w);
      } else {
        part(0, w);
      }
    }
  };
  const bool parallel = std::uint64_t{w} * h >= kParallelPixels;
  for_bands(h, parallel ? blur_band_count(h) : 1, rows);
}

}  // namespace kestrova::render
