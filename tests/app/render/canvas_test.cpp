/*
 * Draws on small canvases and checks the resulting bytes: clips, shadows and their cache, thread
 * counts, skipped areas, region copies, scale and stroke alignment. The simpler tests read single
 * pixels back through a helper and compare them with values worked out by hand. The tests on
 * parallel drawing, skipping and tiles have no such values; they render the same scene twice with
 * one condition changed and compare the two pixmaps. Where the number of workers matters, an
 * override object has to exist before the drawing starts and live until it ends.
 */
#include "app/render/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/thread/scoped_workers.h"

namespace kestrova::render {
namespace {

using Px = std::array<std::uint8_t, 4>;

// Returns the stored bytes, alpha last. Colours are premultiplied, so half-transparent red reads
// 128, 0, 0, 128. Nothing checks the range: x and y must lie inside the canvas.
Px pixel(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = c.pixmap().row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

QPainterPath rect_path(double x, double y, double w, double h) {
  QPainterPath p;
  p.addRect(QRectF(x, y, w, h));
  return p;
}

// The sizes are compared first, so std::equal cannot read past the end of b. Width and height are
// not compared, only the byte count.
bool same_bytes(const Pixmap& a, const Pixmap& b) {
  return a.byte_size() == b.byte_size() && std::equal(a.data(), a.data() + a.byte_size(), b.data());
}

// The colour bytes wrap at 256: x = 37 gives 259, stored as 3. That puts sharp jumps into the
// gradient, where a sampling position that is slightly off shows clearly.
Pixmap gradient_image(std::uint32_t w, std::uint32_t h) {
  Pixmap p = *Pixmap::create(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>(x * 7);
      q[1] = static_cast<std::uint8_t>(y * 5);
      q[2] = static_cast<std::uint8_t>((x ^ y) * 3);
      q[3] = 255;
    }
  return p;
}

TEST(Canvas, SizesAndTheAllocationLimit) {
  auto tiny = Canvas::create(0, 0);
  ASSERT_TRUE(tiny);
  EXPECT_EQ(tiny->width(), 1u);
  EXPECT_EQ(pixel(*tiny, 0, 0), (Px{0, 0, 0, 0}));
  // A 1000:1 aspect ratio at a large width asks for tens of gigabytes: refused, not overcommitted.
  EXPECT_FALSE(Canvas::create(4'000'000, 4'000));
  // Four bytes for each of these pixels come to nearly 2^66, more than 64 bits hold, so a size
  // check that multiplies first and compares later could wrap and accept it.
  EXPECT_FALSE(Canvas::create(UINT32_MAX, UINT32_MAX));
  EXPECT_FALSE(Canvas::create(32769, 16384));  // just over 2 GiB
}

TEST(Canvas, NestedClipsMultiplyRoundedAndRestoreExactly) {
  auto masked = [](std::initializer_list<QPainterPath> paths) {
    Canvas c = *Canvas::create(4, 1);
    for (const auto& p : paths) c.clip_path(p, FillRule::NonZero);
    return c;
  };
  const QPainterPath full = rect_path(0, 0, 4, 1), half = rect_path(0, 0, 4, 0.5);
  // Half coverage depends on the rasterizer's rounding, so h is measured and merely bounded; the
  // products below are then computed from it. With h = 128 the nested clip gives (128 * 128 + 127)
  // / 255 = 64.
  const std::uint8_t h = masked({half}).clip_mask()->data()[0];
  ASSERT_GT(h, 100);
  ASSERT_LT(h, 160);
  auto rounded = [](unsigned d, unsigned c) { return static_cast<std::uint8_t>((d * c + 127) / 255); };
  EXPECT_EQ(masked({full, half}).clip_mask()->data()[0], rounded(255, h));
  EXPECT_EQ(masked({half, half}).clip_mask()->data()[0], rounded(h, h));
  if (h == 128) {
    EXPECT_EQ(masked({half, half}).clip_mask()->data()[0], 64);
  }

  Canvas c = *Canvas::create(8, 8);
  c.restore();  // empty stack: nothing
  c.clip_path(rect_path(0, 0, 4, 8), FillRule::NonZero);
  auto before = c.clip_mask();
  // The bytes are copied because comparing the mask with itself would not reveal that the nested
  // clip had written into it.
  std::vector<std::uint8_t> bytes(before->data(), before->data() + before->byte_size());
  c.save();
  c.clip_path(rect_path(2, 0, 4, 8), FillRule::EvenOdd);
  EXPECT_NE(c.clip_mask(), before);
  c.restore();
  EXPECT_EQ(c.clip_mask(), before);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), c.clip_mask()->data()));

  // A clipped fill covers only the clip, the rest stays as it was.
  c.fill_rect(0, 0, 8, 8, {0, 0, 1, 1});
  // The nested clip left columns 2 to 3, so a blue pixel in column 1 also proves that restore
  // brought back the wider clip of columns 0 to 3.
  EXPECT_EQ(pixel(c, 1, 1), (Px{0, 0, 255, 255}));
  EXPECT_EQ(pixel(c, 6, 1), (Px{0, 0, 0, 0}));
}

TEST(Canvas, ShadowTintAndTransparentShapes) {
  Canvas c = *Canvas::create(20, 20);
  c.shadow = CanvasShadow{{1, 0, 0, 128 / 255.0f}, 0, 0, 0};
  c.fill_rect(2, 2, 16, 16, {0, 0, 1, 0});  // a transparent fill still casts its shadow
  EXPECT_EQ(pixel(c, 10, 10), (Px{128, 0, 0, 128}));
  EXPECT_EQ(pixel(c, 0, 0), (Px{0, 0, 0, 0}));

  Canvas hidden = *Canvas::create(20, 20);
  hidden.shadow = CanvasShadow{{0, 0, 0, 1}, 4, 2, 2};
  // Zero opacity hides the shadow too, unlike the fill colour with zero alpha above.
  hidden.opacity = 0;
  hidden.fill_rect(2, 2, 10, 10, {1, 1, 1, 1});
  EXPECT_TRUE(std::all_of(hidden.pixmap().data(), hidden.pixmap().data() + hidden.pixmap().byte_size(),
                          [](std::uint8_t b) { return b == 0; }));

  // A shadow beyond 16384 pixels a side is skipped; the shape is drawn.
  Canvas wide = *Canvas::create(40, 40);
  // The last number moves the shadow down: a shape on rows 0 to 9 casts it on rows 20 to 29, which
  // is why row 25 is read.
  wide.shadow = CanvasShadow{{0, 0, 0, 1}, 0, 0, 20};
  wide.fill_rect(-10000, 0, 20000, 10, {0, 1, 0, 1});
  EXPECT_EQ(pixel(wide, 5, 5), (Px{0, 255, 0, 255}));
  EXPECT_EQ(pixel(wide, 5, 25), (Px{0, 0, 0, 0}));
  wide.fill_rect(0, 0, 10, 10, {0, 1, 0, 1});
  EXPECT_EQ(pixel(wide, 5, 25)[3], 255);  // a small one is drawn, 20 below
}

TEST(Canvas, ShadowCacheKeepsTheLastTwo) {
  Canvas c = *Canvas::create(64, 64);
  c.shadow = CanvasShadow{{0, 0, 0, 0.5f}, 6, 1, 1};
  ShadowCache cache;
  for (int i = 0; i < 3; ++i)
    c.fill_path_with(rect_path(8, 8, 20, 20), {1, 1, 1, 1}, BlendMode::SourceOver, &cache);
  EXPECT_EQ(cache.renders(), 1u);
  // Each turn moves the path by one, so each one misses: 1 + 3 = 4 renders. The entries are newest
  // first, left edges 6 and 5; the path at 4 has been pushed out.
  for (int i = 0; i < 3; ++i)
    c.fill_path_with(rect_path(4 + i, 4, 20, 20), {1, 1, 1, 1}, BlendMode::SourceOver, &cache);
  EXPECT_EQ(cache.renders(), 4u);
  ASSERT_EQ(cache.entries().size(), 2u);
  EXPECT_EQ(cache.entries()[0].path.boundingRect().left(), 6);
  EXPECT_EQ(cache.entries()[1].path.boundingRect().left(), 5);
}

TEST(Canvas, ThreadCounts) {
  const unsigned par = std::max(1u, platform::available_parallelism());
  struct Case {
    std::uint32_t width, rows;
    unsigned expected;
  };
  // 4096 x 64 is 262,144 pixels and gets a second thread; 511 x 512 is 261,632 and stays on one
  // despite its many rows. The larger results fit one thread per 32 rows, capped by the
  // parallelism.
  for (const Case& c : {Case{4096, 63, 1}, Case{4096, 64, std::min(2u, par)}, Case{511, 512, 1},
                        Case{1024, 1024, std::min(32u, par)}}) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.rows);
    EXPECT_EQ(render_thread_count(c.width, c.rows), c.expected);
  }
  // Declared after the loop, so that the cases above are judged by the same parallelism that par
  // was read from.
  platform::ParallelismOverride force(3);
  EXPECT_EQ(render_thread_count(1024, 1024), 3u);
}

// Strips on eight workers give the bytes of one thread, clipped or not, for a turned and scaled image.
TEST(Canvas, ParallelImageDrawsEqualOneThread) {
  Pixmap image = gradient_image(97, 61);
  auto render = [&](unsigned parallelism, bool clipped) {
    platform::ParallelismOverride force(parallelism);
    Canvas c = *Canvas::create(600, 600);
    c.clear({0.1f, 0.2f, 0.3f, 1});
    if (clipped) {
      QPainterPath ellipse;
      ellipse.addEllipse(QRectF(40, 30, 500, 520));
      c.clip_path(ellipse, FillRule::NonZero);
    }
    c.opacity = 0.8f;
    c.translate(300, 300);
    c.transform = c.transform.pre_concat({0.866f, -0.5f, 0.5f, 0.866f, 0, 0});
    // The turned corners reach past the canvas edges, so the strips differ in how much of the
    // image they cover. The 360,000 pixels exceed the count at which ThreadCounts expects a second
    // thread.
    c.draw_image(image.view(), -280, -240, 560, 470);
    return std::move(c).into_pixmap();
  };
  for (bool clipped : {false, true}) {
    SCOPED_TRACE(clipped);
    EXPECT_TRUE(same_bytes(render(1, clipped), render(8, clipped)));
  }
}

TEST(Canvas, SkipRectangleIsLeftUntouched) {
  Pixmap image = gradient_image(40, 30);
  auto render = [&](std::optional<SkipRect> skip) {
    platform::ParallelismOverride force(4);
    Canvas c = *Canvas::create(600, 500);
    // Red byte 1 is the sentinel: it must survive wherever the image is not drawn.
    c.clear({1 / 255.0f, 1, 1, 1});
    c.draw_image_with(image.view(), 0, 0, 600, 500, FilterQuality::Bilinear, skip);
    return std::move(c).into_pixmap();
  };
  Pixmap whole = render(std::nullopt);
  Pixmap skipped = render(SkipRect{100, 120, 300, 200});
  for (std::uint32_t y = 0; y < 500; ++y)
    for (std::uint32_t x = 0; x < 600; ++x) {
      const bool inside = x >= 100 && x < 400 && y >= 120 && y < 320;
      const std::uint8_t* s = skipped.row(y) + x * 4;
      const std::uint8_t* w = whole.row(y) + x * 4;
      if (inside) {
        ASSERT_EQ(s[0], 1) << x << "," << y;  // the sentinel stays
      } else if (y < 120 || y >= 320) {
        ASSERT_TRUE(std::equal(s, s + 4, w)) << x << "," << y;
      } else {
        // Beside the rectangle the image's texture is fetched from another span start: within one step.
        for (int c = 0; c < 4; ++c) ASSERT_LE(std::abs(s[c] - w[c]), 1) << x << "," << y;
      }
    }
  EXPECT_TRUE(same_bytes(render(SkipRect{600, 0, 10, 10}), whole));  // outside: the ordinary road
}

TEST(Canvas, CopyRegionOutsideIsTransparent) {
  Canvas c = *Canvas::create(4, 4);
  c.fill_color({1, 0, 0, 1});
  // Region column 2 is canvas column 0 and region row 0 is canvas row 3. Columns 0 and 1 and the
  // whole of row 1 therefore lie outside.
  auto region = c.copy_region(-2, 3, 4, 2);
  ASSERT_TRUE(region);
  EXPECT_EQ(region->row(0)[3], 0);
  EXPECT_EQ(region->row(0)[2 * 4 + 3], 255);
  EXPECT_EQ(region->row(1)[2 * 4 + 3], 0);
  EXPECT_FALSE(c.copy_region(0, 0, 0, 3));
}

TEST(Canvas, StateAndScale) {
  Canvas c = *Canvas::create(10, 10);
  EXPECT_TRUE(c.is_plain());
  EXPECT_EQ(c.visible_rect(), (IntRect{0, 0, 10, 10}));
  c.scale(2, 3);
  // The arithmetic mean of both axes, (2 + 3) / 2; a geometric mean would give about 2.45. A
  // collapsed transform yields float epsilon instead of zero.
  EXPECT_FLOAT_EQ(c.transform_scale(), 2.5f);
  EXPECT_FALSE(c.is_plain());
  c.transform = Transform::from_scale(0, 0);
  EXPECT_FLOAT_EQ(c.transform_scale(), 1.1920929e-7f);
}

// A stroke drawn into a tile of a larger document, with the tile's stroke alignment, is that crop of the
// stroke drawn into the whole document.
TEST(Canvas, AlignedStrokeInATileEqualsTheCrop) {
  QPainterPath curve;
  curve.moveTo(13.3, 17.9);
  curve.cubicTo(180.7, 3.1, 40.2, 190.6, 230.9, 170.4);
  curve.quadTo(120.5, 90.25, 20.1, 200.7);
  Stroke stroke{3.7f, 4, LineCap::Round, LineJoin::Round, {}, 0};
  const float s = 1.37f;
  auto render = [&](int tx, int ty, std::uint32_t w, std::uint32_t h) {
    Canvas c = *Canvas::create(w, h);
    // The translation comes after the scale, so it counts in device pixels: document point (100,
    // 100) scales to (137, 137) and lands at (6, 40) in the tile at (131, 97).
    c.transform = Transform::from_scale(s, s).post_translate(float(-tx), float(-ty));
    c.stroke_alignment = std::array<float, 4>{float(tx), float(ty), 0, 0};
    c.stroke_path(curve, {0.9f, 0.2f, 0.1f, 1}, stroke);
    return std::move(c).into_pixmap();
  };
  Pixmap whole = render(0, 0, 340, 300);
  const int tx = 131, ty = 97;
  Pixmap tile = render(tx, ty, 150, 120);
  int differing = 0;
  // Counts differing rows, so a failure tells how far the damage spreads. The tile ends at column
  // 281 and row 217, inside the 340 x 300 whole.
  for (std::uint32_t y = 0; y < 120; ++y)
    differing += !std::equal(tile.row(y), tile.row(y) + tile.stride(), whole.row(ty + y) + tx * 4);
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace kestrova::render
