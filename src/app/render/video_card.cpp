#include "app/render/video_card.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

// The two source lines a device pixel centre falls between and the weight of the second, found as the
// painter's bilinear fetch finds them (16.16 fixed point, half a pixel back, the fraction in 1/256), so
// the card keeps the painter's resampling.
struct Tap {
  std::uint32_t i0 = 0, i1 = 0;
  std::uint32_t w1 = 0;  // in 1/256
};

Tap tap_at(double position, std::uint32_t n) {
  // Far outside the picture every position reads its edge: clamped first, the fixed point cannot overflow.
  const double p = std::clamp(position, -4.0, static_cast<double>(n) + 4);
  const auto fixed = static_cast<std::int64_t>(p * 65536.0) - 32768;
  const std::int64_t i = fixed >> 16;
  const auto w = static_cast<std::uint32_t>((fixed & 0xffff) >> 8);
  if (i < 0) return {0, 0, w};
  if (i >= std::int64_t{n} - 1) return {n - 1, n - 1, w};
  return {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i) + 1, w};
}

// The share of [a, a + 1) inside [lo, hi).
double overlap(double a, double lo, double hi) {
  return std::clamp(std::min(a + 1, hi) - std::max(a, lo), 0.0, 1.0);
}

// The card in device pixels: its edges and corner radii.
struct Shape {
  double x0, y0, x1, y1, rx, ry;
  [[nodiscard]] bool in_corner(double x, double y) const {
    return rx > 0 && ry > 0 && (x < x0 + rx || x + 1 > x1 - rx) && (y < y0 + ry || y + 1 > y1 - ry);
  }
  // The share of pixel (x, y) inside the rounded rectangle, from 8 × 8 samples.
  [[nodiscard]] double corner_coverage(double x, double y) const {
    int inside = 0;
    for (int j = 0; j < 8; ++j) {
      const double py = y + (j + 0.5) / 8;
      if (py < y0 || py >= y1) continue;
      const double dy = (py - std::clamp(py, y0 + ry, y1 - ry)) / ry;
      for (int i = 0; i < 8; ++i) {
        const double px = x + (i + 0.5) / 8;
        if (px < x0 || px >= x1) continue;
        const double dx = (px - std::clamp(px, x0 + rx, x1 - rx)) / rx;
        inside += dx * dx + dy * dy <= 1;
      }
    }
    return inside / 64.0;
  }
};

// Plain loops in fixed blocks, which the compiler vectorises at any optimisation level; the AVX2 clone is
// picked at load time where the CPU has it.
// Not under ThreadSanitizer: the clones' resolver is instrumented and runs while the program is relocated,
// before the sanitizer's runtime is up, and crashes there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define KESTROVA_CARD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KESTROVA_CARD_CLONES
#endif
constexpr std::size_t kBlock = 32;

// out = (a × wa + b × wb) / 256, truncated, lane by lane; wa + wb = 256, so every sum fits 16 bits.
KESTROVA_CARD_CLONES
void mix_lines(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
               std::uint8_t* __restrict out, std::size_t n, std::uint16_t wa, std::uint16_t wb) {
  std::size_t l = 0;
  for (; l + kBlock <= n; l += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k)
      out[l + k] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[l + k] * wa + b[l + k] * wb) >> 8);
  for (; l < n; ++l)
    out[l] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[l] * wa + b[l] * wb) >> 8);
}

// The same with a weight of its own for each lane (wa[l] + wb[l] = 256).
KESTROVA_CARD_CLONES
void mix_lanes(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
               const std::uint16_t* __restrict wa, const std::uint16_t* __restrict wb,
               std::uint8_t* __restrict out, std::size_t n) {
  std::size_t l = 0;
  for (; l + kBlock <= n; l += kBlock)
    for (std::size_t k = 0; k < kBlock; ++k)
      out[l + k] = static_cast<std::uint8_t>(
          static_cast<std::uint16_t>(a[l + k] * wa[l + k] + b[l + k] * wb[l + k]) >> 8);
  for (; l < n; ++l)
    out[l] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(a[l] * wa[l] + b[l] * wb[l]) >> 8);
}

// Red and blue exchanged in place, pixel by pixel.
KESTROVA_CARD_CLONES
void swap_red_blue_in_place(std::uint8_t* __restrict pixels, std::size_t count) {
  constexpr std::size_t kPixels = kBlock / 4;
  const auto swap_one = [](std::uint8_t* at) {
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    v = (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
    std::memcpy(at, &v, 4);
  };
  std::size_t i = 0;
  for (; i + kPixels <= count; i += kPixels)
    for (std::size_t k = 0; k < kPixels; ++k) swap_one(pixels + (i + k) * 4);
  for (; i < count; ++i) swap_one(pixels + i * 4);
}

std::uint32_t to_byte_share(double share) {
  return static_cast<std::uint32_t>(std::lround(share * 255));
}

// `d` moved towards the drawn pixel `s` by `c` / 255, as a clipped draw mixes its edge.
void mix(std::uint8_t* d, const std::uint8_t* s, std::uint32_t c) {
  for (int k = 0; k < 4; ++k) d[k] = static_cast<std::uint8_t>((d[k] * (255 - c) + s[k] * c + 127) / 255);
}

// Per visible column: where it reads, with what weights (one a byte lane), and how much of it the card
// covers.
struct CardColumns {
  std::uint32_t n = 0;
  std::vector<Tap> taps;
  std::vector<std::uint16_t> weight_a, weight_b;
  std::vector<std::uint32_t> share;
  std::uint32_t full0 = 0, full1 = 0;  // the columns covered wholly: [full0, full1)
  std::uint32_t first = 0, last = 0;   // the image columns read
  // Where each column's two taps lie in a row mixed from `first` on, in bytes.
  std::vector<std::uint32_t> left_at, right_at;
};

CardColumns card_columns(const Shape& shape, std::uint32_t x0, std::uint32_t n, double ux,
                         std::uint32_t image_width) {
  CardColumns c;
  c.n = n;
  c.taps.resize(n);
  c.weight_a.resize(std::size_t{n} * 4);
  c.weight_b.resize(std::size_t{n} * 4);
  c.share.resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(x0) + i;
    c.taps[i] = tap_at((x + 0.5 - shape.x0) * ux, image_width);
    for (int k = 0; k < 4; ++k) {
      c.weight_a[std::size_t{i} * 4 + k] = static_cast<std::uint16_t>(256 - c.taps[i].w1);
      c.weight_b[std::size_t{i} * 4 + k] = static_cast<std::uint16_t>(c.taps[i].w1);
    }
    c.share[i] = to_byte_share(overlap(x, shape.x0, shape.x1));
  }
  c.full1 = n;
  while (c.full0 < n && c.share[c.full0] != 255) ++c.full0;
  while (c.full1 > c.full0 && c.share[c.full1 - 1] != 255) --c.full1;
  c.first = c.taps.front().i0;
  c.last = c.taps.back().i1;
  c.left_at.resize(n);
  c.right_at.resize(n);
  for (std::uint32_t i = 0; i < n; ++i)
    c.left_at[i] = (c.taps[i].i0 - c.first) * 4, c.right_at[i] = (c.taps[i].i1 - c.first) * 4;
  return c;
}

// The rows of one card, from the columns worked out once.
struct CardRows {
  Canvas& canvas;
  PixmapView image;
  const Shape& shape;
  const CardColumns& c;
  std::uint32_t x0;
  double uy;

  void paint(std::uint32_t from, std::uint32_t to) const {
    const std::uint32_t n = c.n;
    const std::size_t stride = std::size_t{image.width} * 4;
    const bool bgra = image.order == PixelOrder::Bgra;
    // The two source rows mixed once across the columns read, then each device pixel mixes two of those.
    std::vector<std::uint8_t> mixed((std::size_t{c.last} - c.first + 1) * 4);
    std::vector<std::uint8_t> left_of(std::size_t{n} * 4), right_of(std::size_t{n} * 4),
        drawn(std::size_t{n} * 4);
    for (std::uint32_t y = from; y < to; ++y) {
      const Tap row = tap_at((y + 0.5 - shape.y0) * uy, image.height);
      const std::uint8_t* a = image.data + row.i0 * stride + std::size_t{c.first} * 4;
      const std::uint8_t* b = image.data + row.i1 * stride + std::size_t{c.first} * 4;
      mix_lines(a, b, mixed.data(), mixed.size(), static_cast<std::uint16_t>(256 - row.w1),
                static_cast<std::uint16_t>(row.w1));
      for (std::uint32_t i = 0; i < n; ++i) {
        std::memcpy(&left_of[std::size_t{i} * 4], mixed.data() + c.left_at[i], 4);
        std::memcpy(&right_of[std::size_t{i} * 4], mixed.data() + c.right_at[i], 4);
      }
      mix_lanes(left_of.data(), right_of.data(), c.weight_a.data(), c.weight_b.data(), drawn.data(),
                drawn.size());
      if (bgra) swap_red_blue_in_place(drawn.data(), n);
      put_row(y, drawn.data());
    }
  }

  // One drawn row onto the canvas: copied where the card covers it wholly, mixed at its edges and corners.
  void put_row(std::uint32_t y, const std::uint8_t* drawn) const {
    const std::uint32_t n = c.n;
    const std::uint32_t row_share = to_byte_share(overlap(y, shape.y0, shape.y1));
    const bool corner_rows = shape.in_corner(shape.x0, y);
    std::uint8_t* out = canvas.pixmap().row(y) + std::size_t{x0} * 4;
    std::uint32_t copy0 = c.full0, copy1 = c.full1;
    if (row_share != 255) copy0 = copy1 = 0;
    if (corner_rows) {
      // Whole only between the corners.
      copy0 = std::max<std::uint32_t>(
          copy0, static_cast<std::uint32_t>(
                     std::clamp(std::ceil(shape.x0 + shape.rx) - x0, 0.0, static_cast<double>(n))));
      copy1 = std::min<std::uint32_t>(
          copy1, static_cast<std::uint32_t>(
                     std::clamp(std::floor(shape.x1 - shape.rx) - x0, 0.0, static_cast<double>(n))));
      if (copy1 < copy0) copy1 = copy0;
    }
    if (copy1 > copy0)
      std::memcpy(out + std::size_t{copy0} * 4, drawn + std::size_t{copy0} * 4,
                  std::size_t{copy1 - copy0} * 4);
    const auto edge = [&](std::uint32_t i) {
      std::uint32_t share = c.share[i];
      const double x = static_cast<double>(x0) + i;
      if (corner_rows && shape.in_corner(x, y)) {
        share = to_byte_share(shape.corner_coverage(x, y));
      } else if (row_share != 255) {
        share = (share * row_share + 127) / 255;
      }
      if (share == 255) {
        std::memcpy(out + std::size_t{i} * 4, drawn + std::size_t{i} * 4, 4);
      } else if (share != 0) {
        mix(out + std::size_t{i} * 4, drawn + std::size_t{i} * 4, share);
      }
    };
    for (std::uint32_t i = 0; i < copy0; ++i) edge(i);
    for (std::uint32_t i = copy1; i < n; ++i) edge(i);
  }
};

}  // namespace

bool draw_opaque_card(Canvas& canvas, PixmapView image, RectF rect, float radius) {
  const Transform& t = canvas.transform;
  if (!(t.kx == 0 && t.ky == 0 && t.sx > 0 && t.sy > 0) || canvas.clip_mask() || canvas.opacity < 1 ||
      canvas.shadow || image.data == nullptr || image.width == 0 || image.height == 0)
    return false;
  if (!(rect.width > 0 && rect.height > 0)) return false;
  const float g = std::max(0.0f, std::fmin(std::fmin(radius, rect.width / 2), rect.height / 2));
  const Shape shape{double{t.sx} * rect.x + t.tx,
                    double{t.sy} * rect.y + t.ty,
                    double{t.sx} * (double{rect.x} + rect.width) + t.tx,
                    double{t.sy} * (double{rect.y} + rect.height) + t.ty,
                    double{g} * t.sx,
                    double{g} * t.sy};
  const double w = shape.x1 - shape.x0, h = shape.y1 - shape.y0;
  if (!std::isfinite(shape.x0 + shape.y0 + w + h + shape.rx + shape.ry) || !(w > 0 && h > 0)) return false;

  const double left = std::max(std::floor(shape.x0), 0.0), top = std::max(std::floor(shape.y0), 0.0);
  const double right = std::min(std::ceil(shape.x1), static_cast<double>(canvas.width()));
  const double bottom = std::min(std::ceil(shape.y1), static_cast<double>(canvas.height()));
  if (!(left < right && top < bottom)) return true;  // wholly off the canvas
  const auto x0 = static_cast<std::uint32_t>(left), x1 = static_cast<std::uint32_t>(right);
  const auto y0 = static_cast<std::uint32_t>(top), y1 = static_cast<std::uint32_t>(bottom);
  const double ux = image.width / w, uy = image.height / h;

  const CardColumns columns = card_columns(shape, x0, x1 - x0, ux, image.width);
  const CardRows card{canvas, image, shape, columns, x0, uy};
  const std::uint32_t rows = y1 - y0;
  const unsigned workers = std::max(render_thread_count(x1 - x0, rows), 1u);
  const std::uint32_t per = (rows + workers - 1) / workers;
  if (workers == 1) {
    card.paint(y0, y1);
  } else {
    platform::run_scoped_workers((rows + per - 1) / per, [&](std::size_t i) {
      const std::uint32_t from = y0 + static_cast<std::uint32_t>(i) * per;
      card.paint(from, std::min(y1, from + per));
    });
  }
  return true;
}

}  // namespace kestrova::render
