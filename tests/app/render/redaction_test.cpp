/*
 * Draws blur, pixelate and blackout redactions on in-memory canvases and, where pixels are judged,
 * compares them with a direct computation, a copy taken before drawing, or the same draw done
 * another way. The draws overwrite the canvas in place, so a test clones the earlier pixels it
 * needs, and a comparison of two draws starts both from equal pixels. Input comes from two
 * generators, random noise and a structured picture, each repeatable for a given size. The
 * strength mapping is checked by table, and extreme numbers only for finishing in time.
 */
#include "app/render/redaction.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>

namespace kestrova::render {
namespace {

// The fixed seed gives equal pixels for equal sizes. At least about a third of the pixels are
// opaque, the rest have random alpha.
Canvas random_canvas(std::uint32_t w, std::uint32_t h) {
  Canvas c = *Canvas::create(w, h);
  std::mt19937 rng(9);
  std::uint8_t* p = c.pixmap().data();
  for (std::size_t i = 0; i < c.pixmap().byte_size(); i += 4) {
    p[i + 3] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng());
    // Colours are premultiplied, so none may exceed its alpha; the modulus alpha + 1 ensures that,
    // and gives 0 where alpha is 0.
    for (int k = 0; k < 3; ++k) p[i + k] = static_cast<std::uint8_t>(rng() % (p[i + 3] + 1u));
  }
  return c;
}

// Out-of-range intensities end at the same pairs as the infinities, (2, 4) and (20, 52), while NaN
// gets a middle pair, (8, 20).
TEST(Redaction, StrengthTable) {
  struct Case {
    double intensity, cell, blur;
  };
  for (const Case& c : {Case{0.4, 2, 4}, Case{5.5, 10, 24}, Case{10.6, 20, 52}, Case{NAN, 8, 20},
                        Case{INFINITY, 20, 52}, Case{-INFINITY, 2, 4}, Case{1, 2, 4}}) {
    SCOPED_TRACE(c.intensity);
    EXPECT_EQ(redaction_strength(c.intensity), std::make_pair(c.cell, c.blur));
  }
}

// The direct reference: every cell the overlap-weighted mean of its pixels, then each pixel takes the cell
// under its centre.
TEST(Redaction, PixelationEqualsTheDirectMeans) {
  for (auto [w, h, cell] : {std::tuple{24.0, 12.0, 4.0}, std::tuple{23.0, 17.0, 6.0}}) {
    SCOPED_TRACE(w);
    Canvas c = random_canvas(40, 30);
    const Pixmap before = *c.pixmap().clone();
    draw_pixelate_redaction(c, 5, 3, w, h, cell);
    const auto W = static_cast<std::int64_t>(w), H = static_cast<std::int64_t>(h);
    // The cell size is only a request: a whole number of cells, at least one, is stretched over
    // the rectangle. 23 / 6 rounds to 4 columns, each 5.75 pixels wide.
    const std::int64_t X = std::max<std::int64_t>(std::llround(w / cell), 1),
                       Y = std::max<std::int64_t>(std::llround(h / cell), 1);
    for (std::int64_t j = 0; j < H; ++j)
      for (std::int64_t i = 0; i < W; ++i) {
        // Integer form of the cell under the pixel's centre. The - 1 sends a centre lying exactly
        // on a border to the lower cell: with W = 23 and X = 4, pixel 11 has its centre at 11.5,
        // and 91 / 46 gives cell 1.
        const std::int64_t cx = ((2 * i + 1) * X - 1) / (2 * W), cy = ((2 * j + 1) * Y - 1) / (2 * H);
        for (int k = 0; k < 4; ++k) {
          std::int64_t sum = 0;
          for (std::int64_t pj = 0; pj < H; ++pj)
            for (std::int64_t pi = 0; pi < W; ++pi) {
              // Scaled so that a pixel is X long and a cell W long, which keeps the overlaps
              // whole. With W = 23 and X = 4, cell 0 spans 0 to 23: pixels 0 to 4 weigh 4 each and
              // pixel 5 weighs 3.
              const std::int64_t wx = std::min((pi + 1) * X, (cx + 1) * W) - std::max(pi * X, cx * W);
              const std::int64_t wy = std::min((pj + 1) * Y, (cy + 1) * H) - std::max(pj * Y, cy * H);
              if (wx > 0 && wy > 0)
                sum += wx * wy * before.row(static_cast<std::uint32_t>(3 + pj))[(5 + pi) * 4 + k];
            }
          // The weights of one cell add up to W * H, so that is the divisor; adding half of it
          // first rounds to nearest.
          ASSERT_EQ(c.pixmap().row(static_cast<std::uint32_t>(3 + j))[(5 + i) * 4 + k],
                    (sum + W * H / 2) / (W * H))
              << i << "," << j << " channel " << k;
        }
      }
  }
}

TEST(Redaction, NothingOutsideTheRectangleChanges) {
  for (int style = 0; style < 4; ++style) {
    SCOPED_TRACE(style);
    Canvas c = random_canvas(120, 90);
    c.transform = Transform::from_scale(1.5f, 1.5f).post_translate(7, 5);
    c.set_visible_rect(IntRect{10, 10, 100, 80});
    c.shadow = CanvasShadow{{0, 0, 0, 1}, 8, 4, 4};  // redactions cast none
    const Pixmap before = *c.pixmap().clone();
    const double x = 30, y = 20, w = -25, h = 30;  // normalised to (5, 20, 25, 30)
    switch (style) {
      case 0:
        draw_blur_redaction(c, x, y, w, h, 12, false);
        break;
      case 1:
        draw_blur_redaction(c, x, y, w, h, 12, true);
        break;
      case 2:
        draw_pixelate_redaction(c, x, y, w, h, 6);
        break;
      case 3:
        draw_blackout_redaction(c, x, y, w, h);
        break;
    }
    // The rectangle in pixels: x 5 × 1.5 + 7 = 14.5 .. 52, y 20 × 1.5 + 5 = 35 .. 80.
    int changed_inside = 0;
    for (std::uint32_t py = 0; py < 90; ++py)
      for (std::uint32_t px = 0; px < 120; ++px) {
        // Column 14 is only half covered, as the edge falls at 14.5, yet it may change and so
        // counts as inside.
        const bool inside = px >= 14 && px < 52 && py >= 35 && py < 80;
        const bool same =
            std::equal(before.row(py) + px * 4, before.row(py) + px * 4 + 4, c.pixmap().row(py) + px * 4);
        if (!inside) {
          ASSERT_TRUE(same) << px << "," << py;
        } else {
          changed_inside += !same;
        }
      }
    // Without this a redaction that drew nothing would pass. The region holds 38 × 45 = 1710
    // pixels, and some may keep their value by chance.
    EXPECT_GT(changed_inside, 1000);
  }
}

TEST(Redaction, NonFiniteAndHugeNumbersAreHarmless) {
  const double values[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30, 0};
  auto start = std::chrono::steady_clock::now();
  for (double v : values) {
    SCOPED_TRACE(v);
    Canvas c = random_canvas(64, 48);
    // Each round puts the odd value in one argument and leaves the others ordinary. Blackout takes
    // no fifth argument, so its last round is a plain draw.
    for (int which = 0; which < 5; ++which) {
      double a[5] = {4, 4, 30, 20, 8};
      a[which] = v;
      draw_blur_redaction(c, a[0], a[1], a[2], a[3], a[4], which % 2 == 0);
      draw_pixelate_redaction(c, a[0], a[1], a[2], a[3], a[4]);
      draw_blackout_redaction(c, a[0], a[1], a[2], a[3]);
    }
    c.transform = Transform{static_cast<float>(v), 0, 0, static_cast<float>(v), static_cast<float>(v), 0};
    draw_blur_redaction(c, 4, 4, 30, 20, 8, true);
    draw_pixelate_redaction(c, 4, 4, 30, 20, 8);
    draw_blackout_redaction(c, 4, 4, 30, 20);
  }
  // No pixels are checked; the time limit catches work that grows with the size of a number, such
  // as a loop over 1e30 pixels.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Rings and bars of every colour over transparency at the edges: something for a wide blur to carry.
Canvas picture(std::uint32_t w, std::uint32_t h) {
  Canvas c = *Canvas::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = c.pixmap().row(y) + std::size_t{x} * 4;
      const double d = std::hypot(x - w / 2.0, y - h / 2.0);
      // Only the left six columns and top four rows are transparent. The colours below are
      // multiplied by this alpha, so they are 0 there too.
      p[3] = x < 6 || y < 4 ? 0 : 255;
      p[0] = static_cast<std::uint8_t>(p[3] * ((x / 23) % 2));
      p[1] = static_cast<std::uint8_t>(p[3] * (0.5 + 0.5 * std::sin(d / 9)));
      p[2] = static_cast<std::uint8_t>(p[3] * ((y / 17) % 3) / 2);
    }
  return c;
}

// The reduced road gives the exact blur's pixels within two levels from sigma 16 on, and the exact bytes
// below it; rectangles at the canvas edge and off whole squares included.
TEST(Redaction, ReducedBlurKeepsWithinTwoLevelsOfTheExact) {
  struct Case {
    double x, y, w, h, radius;
    float scale;
  };
  for (const Case& c : {Case{30, 20, 120, 90, 20, 1}, Case{-10, 5, 97, 61, 52, 1},
                        Case{40, 30, 101, 77, 24, 0.75f}, Case{30, 20, 120, 90, 12, 1}}) {
    SCOPED_TRACE(testing::Message() << c.radius << " at " << c.scale);
    Canvas exact = picture(220, 160), reduced = picture(220, 160);
    exact.transform = reduced.transform = Transform::from_scale(c.scale, c.scale);
    draw_blur_redaction(exact, c.x, c.y, c.w, c.h, c.radius, false);
    draw_blur_redaction(reduced, c.x, c.y, c.w, c.h, c.radius, false, BlurRoad::Reduced);
    int worst = 0;
    double sum = 0;
    const std::size_t n = exact.pixmap().byte_size();
    for (std::size_t i = 0; i < n; ++i) {
      const int d = std::abs(int{exact.pixmap().data()[i]} - int{reduced.pixmap().data()[i]});
      worst = std::max(worst, d);
      sum += d;
    }
    // Radius times scale is compared with the threshold: 24 × 0.75 = 18 is still reduced, and only
    // the last case, 12, must match exactly.
    if (c.radius * c.scale < 16) {
      EXPECT_EQ(worst, 0);
    } else {
      // A level or two; three where the widest blur meets transparency cut by the canvas edge.
      EXPECT_LE(worst, c.radius >= 40 ? 3 : 2);
      // The mean runs over the whole canvas, outside the rectangle too. A 120 × 90 rectangle is
      // about 31% of it, so 0.5 overall allows about 1.6 per byte inside.
      EXPECT_LT(sum / n, 0.5);
    }
  }
}

// The same redaction over the same pixels is put back from the memo, byte for byte what blurring gives;
// a changed pixel under it, another strength or the other road blurs anew.
TEST(Redaction, MemoPutsBackOnlyWhatTheSamePixelsGave) {
  BlurRedactionMemo memo;
  const Canvas source = picture(160, 120);
  // Draws once with the memo and once without, each on its own clone, so the source stays
  // unchanged and can be drawn again as the same input.
  auto draw = [&](const Canvas& from, double radius, BlurRoad road) {
    Canvas c = Canvas::init_state(*from.pixmap().clone());
    draw_blur_redaction(c, 20, 15, 90, 70, radius, false, road, &memo);
    Canvas fresh = Canvas::init_state(*from.pixmap().clone());
    draw_blur_redaction(fresh, 20, 15, 90, 70, radius, false, road);
    EXPECT_EQ(std::memcmp(c.pixmap().data(), fresh.pixmap().data(), c.pixmap().byte_size()), 0);
  };
  draw(source, 20, BlurRoad::Reduced);
  EXPECT_EQ(memo.reused(), 0u);
  draw(source, 20, BlurRoad::Reduced);
  EXPECT_EQ(memo.reused(), 1u);
  Canvas changed = Canvas::init_state(*source.pixmap().clone());
  // Pixel (60, 50) lies inside the redacted 20..110 by 15..85; flipping one bit of one channel is
  // sure to change it.
  changed.pixmap().row(50)[60 * 4] ^= 0x40;
  draw(changed, 20, BlurRoad::Reduced);
  draw(source, 24, BlurRoad::Reduced);
  draw(source, 20, BlurRoad::Exact);
  EXPECT_EQ(memo.reused(), 1u);
  draw(source, 20, BlurRoad::Reduced);  // still kept among the last few
  // The first result has to outlast three draws with other inputs, so a memo holding just the
  // latest one would fail here.
  EXPECT_EQ(memo.reused(), 2u);
}

}  // namespace
}  // namespace kestrova::render
