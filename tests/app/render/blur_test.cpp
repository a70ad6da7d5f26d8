// The box blurs against a direct-sum reference written from the definition: each output is the weighted
// window sum, clamped edges, three rounds.
#include "app/render/blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "app/render/canvas.h"
#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

using Line = std::vector<std::uint64_t>;

Line naive_pass(const Line& in, const ExtendedBoxKernel& k) {
  const std::int64_t n = static_cast<std::int64_t>(in.size()), r = k.radius;
  auto at = [&](std::int64_t i) {
    return in[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1))];
  };
  Line out(in.size());
  for (std::int64_t i = 0; i < n; ++i) {
    std::uint64_t sum = 0;
    for (std::int64_t j = i - r; j <= i + r; ++j) sum += at(j);
    out[static_cast<std::size_t>(i)] =
        (sum * 1024 + k.fraction * (at(i - r - 1) + at(i + r + 1)) + k.divisor / 2) / k.divisor;
  }
  return out;
}

Pixmap random_pixmap(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Pixmap p = *Pixmap::create(w, h);
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    std::uint8_t a = static_cast<std::uint8_t>(rng() % 4 == 0 ? 0 : rng());
    for (int c = 0; c < 3; ++c) p.data()[i * 4 + c] = static_cast<std::uint8_t>(a ? rng() % (a + 1u) : 0);
    p.data()[i * 4 + 3] = a;
  }
  return p;
}

enum class Variant { Alpha, Canvas, Padded };

// The reference on a copy: channels 0..3 (alpha only for Alpha), rows then columns per round (Canvas,
// Alpha), or three row passes on zero-padded lines then three column passes (Padded).
Pixmap reference(const Pixmap& src, float sigma, Variant v) {
  Pixmap out = *src.clone();
  if (!(sigma > 0)) return out;
  const ExtendedBoxKernel k = box_kernel(sigma);
  const std::size_t w = src.width(), h = src.height(), e = box_kernel_extent(sigma);
  for (int c = (v == Variant::Alpha ? 3 : 0); c < 4; ++c) {
    auto get = [&](std::size_t x, std::size_t y) -> std::uint64_t { return out.data()[(y * w + x) * 4 + c]; };
    auto put = [&](std::size_t x, std::size_t y, std::uint64_t val) {
      out.data()[(y * w + x) * 4 + c] = static_cast<std::uint8_t>(val);
    };
    auto rows = [&](int times, std::size_t pad) {
      for (std::size_t y = 0; y < h; ++y) {
        Line line(w + 4 * pad, 0);
        for (std::size_t x = 0; x < w; ++x) line[2 * pad + x] = get(x, y);
        for (int t = 0; t < times; ++t) line = naive_pass(line, k);
        for (std::size_t x = 0; x < w; ++x) put(x, y, line[2 * pad + x]);
      }
    };
    auto cols = [&](int times, std::size_t pad) {
      for (std::size_t x = 0; x < w; ++x) {
        Line line(h + 4 * pad, 0);
        for (std::size_t y = 0; y < h; ++y) line[2 * pad + y] = get(x, y);
        for (int t = 0; t < times; ++t) line = naive_pass(line, k);
        for (std::size_t y = 0; y < h; ++y) put(x, y, line[2 * pad + y]);
      }
    };
    if (v == Variant::Padded) {
      rows(3, e);
      cols(3, e);
    } else {
      for (int round = 0; round < 3; ++round) rows(1, 0), cols(1, 0);
    }
  }
  return out;
}

void run(Pixmap& p, float sigma, Variant v) {
  switch (v) {
    case Variant::Alpha:
      return blur_alpha(p, sigma);
    case Variant::Canvas:
      return blur_canvas(p, sigma);
    case Variant::Padded:
      return blur_pixmap_padded(p, sigma);
  }
}

bool same_bytes(const Pixmap& a, const Pixmap& b) {
  return a.byte_size() == b.byte_size() && std::equal(a.data(), a.data() + a.byte_size(), b.data());
}

TEST(BoxKernel, Table) {
  struct Case {
    float sigma;
    ExtendedBoxKernel kernel;
    std::uint32_t extent;
  };
  for (const Case& c : {Case{1, {0, 256, 1536}, 1}, Case{2, {1, 384, 3840}, 2}, Case{0, {0, 0, 1024}, 0},
                        Case{-3, {0, 0, 1024}, 0}, Case{NAN, {0, 0, 1024}, 0}}) {
    SCOPED_TRACE(c.sigma);
    EXPECT_EQ(box_kernel(c.sigma), c.kernel);
    EXPECT_EQ(box_kernel_extent(c.sigma), c.extent);
  }
}

// A long line has an inside where no window reaches an edge; a short one has none.
TEST(BoxBlur, EveryVariantEqualsTheDirectSums) {
  for (auto [w, h] : {std::pair{23u, 17u}, std::pair{131u, 6u}})
    for (Variant v : {Variant::Alpha, Variant::Canvas, Variant::Padded}) {
      for (float sigma : {0.5f, 1.0f, 2.0f, 3.7f, 12.0f, 40.0f}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h << " variant " << int(v) << " sigma " << sigma);
        Pixmap p = random_pixmap(w, h, 7);
        Pixmap expected = reference(p, sigma, v);
        run(p, sigma, v);
        EXPECT_TRUE(same_bytes(p, expected));
      }
    }
}

// The reduced road's two ends against their definitions: a reduced pixel is the rounded mean of its
// square; an enlarged pixel mixes the two nearest reduced ones each way (weights in 1 / (2 factor), edges
// clamped) and, placed instead of drawn over, is what drawing it over transparent pixels gives. Offsets and
// a hole that cut the output unevenly.
TEST(ReducedRoad, ReductionAndEnlargementAgreeWithTheirDefinitions) {
  for (std::uint32_t factor : {2u, 4u}) {
    SCOPED_TRACE(factor);
    const Pixmap strip = random_pixmap(12 * factor, 5 * factor, factor);
    Pixmap reduced = *Pixmap::create(12, 5);
    reduce_rows(strip, factor, reduced, 0, 5);
    for (std::uint32_t y = 0; y < 5; ++y)
      for (std::uint32_t x = 0; x < 12; ++x)
        for (std::uint32_t c = 0; c < 4; ++c) {
          std::uint32_t sum = 0;
          for (std::uint32_t j = 0; j < factor; ++j)
            for (std::uint32_t i = 0; i < factor; ++i)
              sum += strip.row(y * factor + j)[(x * factor + i) * 4 + c];
          ASSERT_EQ(reduced.row(y)[x * 4 + c], (sum + factor * factor / 2) / (factor * factor))
              << x << "," << y << " channel " << c;
        }

    const auto unit = static_cast<std::int64_t>(2 * factor);
    const auto tap = [&](std::int64_t p, std::int64_t n) {
      const std::int64_t pos = 2 * p + 1 - static_cast<std::int64_t>(factor);
      const std::int64_t i = pos >= 0 ? pos / unit : -((-pos + unit - 1) / unit);
      return std::tuple{std::clamp<std::int64_t>(i, 0, n - 1), std::clamp<std::int64_t>(i + 1, 0, n - 1),
                        pos - i * unit};
    };
    const SkipRect hole{3, 2, 7, 4};
    for (const SkipRect* skip : {static_cast<const SkipRect*>(nullptr), &hole}) {
      Pixmap over = *Pixmap::create(17, 9), placed = random_pixmap(17, 9, 11);
      const Pixmap before = *placed.clone();
      enlarge_over(reduced, factor, 5, 3, over, skip);
      enlarge_over(reduced, factor, 5, 3, placed, skip, EnlargeMode::Replace);
      for (std::uint32_t y = 0; y < 9; ++y)
        for (std::uint32_t x = 0; x < 17; ++x) {
          const bool kept = skip && x >= 3 && x < 10 && y >= 2 && y < 6;
          const auto [x0, x1, wx] = tap(x + 5, 12);
          const auto [y0, y1, wy] = tap(y + 3, 5);
          for (std::uint32_t c = 0; c < 4; ++c) {
            const auto at = [&](std::int64_t px, std::int64_t py) {
              return std::int64_t{reduced.row(static_cast<std::uint32_t>(py))[px * 4 + c]};
            };
            const std::int64_t top = at(x0, y0) * (unit - wx) + at(x1, y0) * wx;
            const std::int64_t bottom = at(x0, y1) * (unit - wx) + at(x1, y1) * wx;
            const auto expected = (top * (unit - wy) + bottom * wy + unit * unit / 2) / (unit * unit);
            const std::size_t i = (std::size_t{y} * 17 + x) * 4 + c;
            ASSERT_EQ(placed.data()[i], kept ? before.data()[i] : expected)
                << x << "," << y << " channel " << c;
            ASSERT_EQ(over.data()[i], kept ? 0 : expected) << x << "," << y << " channel " << c;
          }
        }
    }
  }
}

// Above a radius of about 8,000 the window sum times 1024 no longer fits 32 bits.
TEST(BoxBlur, HugeRadiusSumsDoNotWrap) {
  for (Variant v : {Variant::Canvas, Variant::Alpha}) {
    Pixmap p = random_pixmap(6, 5, 3);
    Pixmap expected = reference(p, 9000, v);
    run(p, 9000, v);
    EXPECT_TRUE(same_bytes(p, expected));
  }
}

TEST(BoxBlur, NoSigmaChangesNothingAndAHugeOneIsQuick) {
  for (float sigma : {0.0f, -1.0f, NAN}) {
    Pixmap p = random_pixmap(9, 9, 1), before = *p.clone();
    for (Variant v : {Variant::Alpha, Variant::Canvas, Variant::Padded}) run(p, sigma, v);
    EXPECT_TRUE(same_bytes(p, before));
  }
  for (float sigma : {1e30f, INFINITY}) {
    auto start = std::chrono::steady_clock::now();
    Pixmap p = random_pixmap(64, 48, 2);
    blur_pixmap_padded(p, sigma);
    // Padded with transparency, a kernel far wider than the pixmap averages everything to nothing.
    EXPECT_TRUE(std::all_of(p.data(), p.data() + p.byte_size(), [](std::uint8_t b) { return b == 0; }));
    blur_canvas(p, sigma);
    blur_alpha(p, sigma);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  }
}

// Either side of 65,536 pixels, with one worker and with eight.
TEST(BoxBlur, ParallelEqualsSingle) {
  for (auto [w, h] : {std::pair{255u, 256u}, std::pair{300u, 220u}}) {
    for (Variant v : {Variant::Canvas, Variant::Padded}) {
      SCOPED_TRACE(testing::Message() << w << "x" << h << " variant " << int(v));
      Pixmap one = random_pixmap(w, h, 11), eight = *one.clone();
      {
        platform::ParallelismOverride force(1);
        run(one, 6.5f, v);
      }
      {
        platform::ParallelismOverride force(8);
        run(eight, 6.5f, v);
      }
      EXPECT_TRUE(same_bytes(one, eight));
    }
  }
  Pixmap p = random_pixmap(300, 220, 5);
  Pixmap expected = reference(p, 3, Variant::Canvas);
  platform::ParallelismOverride force(8);
  blur_canvas(p, 3);
  EXPECT_TRUE(same_bytes(p, expected));
}

// Pixels outside the unread hole are those of the whole blur, on one worker and on eight; holes that leave
// room to cut both ways, touch the edges, are too thin to cut or cover everything.
TEST(BoxBlur, PaddedWithAnUnreadHoleKeepsEveryOtherPixel) {
  const std::uint32_t w = 180, h = 150;
  for (float sigma : {2.5f, 6.5f})
    for (const HoleSpan hole : {HoleSpan{40, 150, 30, 120}, HoleSpan{0, 180, 50, 150}, HoleSpan{0, 90, 0, 150},
                                HoleSpan{60, 75, 20, 130}, HoleSpan{0, 180, 0, 150}})
      for (unsigned workers : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << "sigma " << sigma << " hole " << hole.x0 << "-" << hole.x1 << " x "
                                        << hole.y0 << "-" << hole.y1 << " workers " << workers);
        platform::ParallelismOverride force(workers);
        Pixmap expected = random_pixmap(w, h, 13), holed = *expected.clone();
        blur_pixmap_padded(expected, sigma);
        blur_pixmap_padded(holed, sigma, &hole);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x) {
            if (hole.covers_row(y) && x >= hole.x0 && x < hole.x1) continue;
            ASSERT_EQ(std::memcmp(holed.row(y) + x * 4, expected.row(y) + x * 4, 4), 0) << x << "," << y;
          }
      }
}

// An opaque band 11 pixels thick (variance (11² - 1) / 12 = 10) across the pixmap, blurred, has the variance
// 10 + sigma² across it and keeps its mass, in both directions.
TEST(BoxBlur, BandKeepsItsMassAndGainsTheVariance) {
  const float sigma = 5;
  for (bool rows : {true, false}) {
    SCOPED_TRACE(rows);
    Pixmap p = *Pixmap::create(121, 121);
    for (int i = 55; i <= 65; ++i)
      for (int j = 0; j < 121; ++j) p.row(rows ? i : j)[(rows ? j : i) * 4 + 3] = 255;
    blur_canvas(p, sigma);
    double mass = 0, var = 0;
    for (int i = 0; i < 121; ++i) {
      double a = rows ? p.row(i)[60 * 4 + 3] : p.row(60)[i * 4 + 3];
      mass += a;
      var += a * (i - 60) * (i - 60);
      EXPECT_EQ(a, rows ? p.row(120 - i)[60 * 4 + 3] : p.row(60)[(120 - i) * 4 + 3]);  // symmetric
    }
    EXPECT_NEAR(mass, 11 * 255, 11 * 255 * 0.02);
    EXPECT_NEAR(var / mass, 10 + sigma * sigma, (10 + sigma * sigma) * 0.02);
  }
  EXPECT_EQ(blur_band_count(31), 1u);
}

TEST(BoxBlur, PaddedBordersFadeWhereReplicatedOnesDoNot) {
  Pixmap padded = *Pixmap::create(16, 16);
  std::fill_n(padded.data(), padded.byte_size(), 255);
  Pixmap replicated = *padded.clone();
  blur_pixmap_padded(padded, 3);
  blur_canvas(replicated, 3);
  EXPECT_LT(padded.row(0)[3], 200);
  EXPECT_EQ(replicated.row(0)[3], 255);
}

}  // namespace
}  // namespace kestrova::render
