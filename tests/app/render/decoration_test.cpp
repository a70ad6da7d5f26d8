// The card: attached-layer layout, the opaque rectangle, the two shadow roads compared by ImageMagick,
// the inset band, and the live view's corner patches.
#include "app/render/decoration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "app/render/images.h"
#include "app/render/path_shapes.h"
#include "common/numeric/saturating_cast.h"
#include "support/pixel_probe.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova::render {
namespace {

using test::pixel;
using test::Px;
using test::solid;

ImageLayer layer(std::string id, double w, double h, LayerEdge edge) {
  return {std::move(id), "", w, h, edge};
}

TEST(LayerLayout, TopLayerAndSides) {
  auto l = layout_layers(200, 100, {layer("a", 100, 50, LayerEdge::Top)}, 10, 0);
  ASSERT_EQ(l.placements.size(), 1u);
  EXPECT_EQ(l.placements[0].x, 0);
  EXPECT_EQ(l.placements[0].y, 0);
  EXPECT_EQ(l.placements[0].width, 200);
  EXPECT_EQ(l.placements[0].height, 100);
  EXPECT_EQ(l.main_x, 0);
  EXPECT_EQ(l.main_y, 110);
  EXPECT_EQ(l.total_width, 200);
  EXPECT_EQ(l.total_height, 210);

  // Two left layers stack outwards in list order; the main card ends up on the right.
  l = layout_layers(
      200, 100, {layer("near", 100, 100, LayerEdge::Left), layer("far", 50, 100, LayerEdge::Left)}, 10, 0);
  ASSERT_EQ(l.placements.size(), 2u);
  EXPECT_EQ(l.placements[0].id, "near");
  EXPECT_EQ(l.placements[0].x, 60);
  EXPECT_EQ(l.placements[1].x, 0);
  EXPECT_EQ(l.placements[1].width, 50);
  EXPECT_EQ(l.main_x, 170);
  EXPECT_EQ(l.total_width, 370);
  EXPECT_EQ(l.total_height, 100);

  // The inset widens every window; a title bar heightens each.
  l = layout_attached_layers(200, 100, {layer("r", 100, 72, LayerEdge::Right)}, 0, 4, 28);
  EXPECT_EQ(l.main_width, 208);
  EXPECT_EQ(l.main_height, 136);
  EXPECT_EQ(l.placements[0].height, 136);
  EXPECT_EQ(l.placements[0].width, 136);
}

TEST(LayerLayout, LayersOfNoSizeTakeNoPlace) {
  const std::vector<ImageLayer> layers = {
      layer("self", 100, 100, LayerEdge::Self), layer("zero", 0, 50, LayerEdge::Top),
      layer("negative", 30, -1, LayerEdge::Bottom), layer("nan", NAN, 50, LayerEdge::Left),
      layer("huge", 1e308, 1e-300, LayerEdge::Left)};
  const auto l = layout_layers(200, 100, layers, 10, 0);
  EXPECT_TRUE(l.placements.empty());
  EXPECT_EQ(l.total_width, 200);
  EXPECT_EQ(l.total_height, 100);

  // A tiny natural width scales to a gigantic but finite layer: the canvas for it cannot be made.
  const auto tiny = layout_layers(200, 100, {layer("tiny", 1e-300, 50, LayerEdge::Top)}, 10, 0);
  ASSERT_EQ(tiny.placements.size(), 1u);
  EXPECT_TRUE(std::isfinite(tiny.total_height));
  EXPECT_FALSE(Canvas::create(saturating_cast<std::uint32_t>(tiny.total_width),
                              saturating_cast<std::uint32_t>(tiny.total_height)));
}

TEST(InnerOpaqueRect, Cases) {
  auto r = inner_opaque_rect({10.5f, 10.5f, 100, 100}, 0, 50, 50);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 11);
  EXPECT_EQ(r->y, 11);
  EXPECT_EQ(r->width, 39u);
  EXPECT_EQ(r->height, 39u);
  r = inner_opaque_rect({0, 0, 100, 80}, 4.2f, 1000, 1000);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 5);
  EXPECT_EQ(r->width, 90u);
  EXPECT_EQ(r->height, 70u);
  EXPECT_FALSE(inner_opaque_rect({0, 0, 8, 8}, 4, 100, 100));
  EXPECT_FALSE(inner_opaque_rect({NAN, 0, 8, 8}, 0, 100, 100));
  EXPECT_FALSE(inner_opaque_rect({2e10f, 0, 8, 8}, 0, 100, 100));
}

void write_pam(const std::string& path, const Pixmap& p) {
  const RgbaImage rgba = pixmap_to_rgba(p);
  std::ofstream out(path, std::ios::binary);
  out << "P7\nWIDTH " << p.width() << "\nHEIGHT " << p.height()
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  out.write(reinterpret_cast<const char*>(rgba.pixels.data()),
            static_cast<std::streamsize>(rgba.pixels.size()));
}

// The nine-slice road stretches a small proxy's shadow; the canvas road renders it whole. The same card.
TEST(RectShadow, NineSliceEqualsTheCanvasShadow) {
  const CanvasShadow shadow{{0, 0, 0, 0.5f}, 50, 0, 15};
  const RectF card{100.25f, 90.5f, 600, 400};
  const Color fill{0.2f, 0.4f, 0.8f, 1};
  Canvas sliced = *Canvas::create(800, 620), whole = *Canvas::create(800, 620);
  EXPECT_EQ(rect_shadow_road(sliced, card, 20, shadow), ShadowRoad::NineSlice);
  EXPECT_EQ(rect_shadow_road(sliced, {0, 0, 4000, 3000}, 20, shadow), ShadowRoad::NineSlice);
  EXPECT_EQ(rect_shadow_road(sliced, {0, 0, 40, 30}, 20, shadow), ShadowRoad::Canvas);
  whole.scale(2, 2);
  EXPECT_EQ(rect_shadow_road(whole, {0, 0, 4000, 3000}, 20, shadow), ShadowRoad::Canvas);
  whole.transform = Transform{};
  EXPECT_FALSE(rect_shadow_road(whole, {0, 0, 0, 30}, 20, shadow));

  ASSERT_TRUE(draw_rect_shadow(sliced, card, 20, shadow, fill));
  whole.shadow = shadow;
  whole.fill_path(*build_rounded_rect_path(card.x, card.y, card.width, card.height, 20), fill);

  test::TempDir dir;
  const std::string a = (dir.path() / "sliced.pam").string(), b = (dir.path() / "whole.pam").string();
  write_pam(a, sliced.pixmap());
  write_pam(b, whole.pixmap());
  test::Subprocess compare({"/usr/bin/compare", "-metric", "PAE", a, b, "null:"});
  compare.read_rest();
  compare.wait();
  const std::string text = compare.stderr_text();
  const double peak = std::stod("0" + text);  // in 16-bit quantum units
  EXPECT_LE(peak / 257.0, 2.0) << text;
}

// Under a transform that scales and moves, the shadow cast in device pixels is the one rendered through
// the transform: at a preview's uneven scale, at a zoom that pushes the card past the canvas, and moved by
// a fraction of a pixel. Any other transform is left to the caller.
TEST(RectShadow, OnDeviceMatchesTheTransformedShadow) {
  const CanvasShadow shadow{{0, 0, 0, 0.27f}, 20, 0, 6};
  const RectF card{100, 100, 1920, 1080};
  const auto path = build_rounded_rect_path(card.x, card.y, card.width, card.height, 24);
  for (const Transform& t : {Transform{0.5624f, 0, 0, 0.5625f, 0, 0}, Transform{1.5f, 0, 0, 1.5f, -700, -400},
                             Transform{1, 0, 0, 1, -37.5f, -12.25f}}) {
    SCOPED_TRACE(testing::Message() << t.sx << " " << t.tx);
    Canvas on_device = *Canvas::create(1280, 720), through = *Canvas::create(1280, 720);
    for (Canvas* c : {&on_device, &through}) c->transform = t, c->shadow_scale = t.sx;
    ASSERT_TRUE(cast_rect_shadow_on_device(on_device, card, 24, shadow, ShadowCover::None));
    EXPECT_EQ(on_device.transform, t);
    EXPECT_EQ(on_device.shadow_scale, t.sx);
    through.shadow = shadow;
    through.fill_path(*path, Color{0, 0, 0, 0});
    int worst = 0, shaded = 0;
    for (std::size_t i = 0; i < through.pixmap().byte_size(); ++i) {
      worst = std::max(worst, std::abs(int{on_device.pixmap().data()[i]} - int{through.pixmap().data()[i]}));
      shaded += i % 4 == 3 && through.pixmap().data()[i] > 0;
    }
    EXPECT_LE(worst, 2);
    EXPECT_GT(shaded, 1000);
  }
  Canvas skewed = *Canvas::create(64, 64);
  skewed.transform = Transform{1, 0.2f, 0, 1, 0, 0};
  EXPECT_FALSE(cast_rect_shadow_on_device(skewed, {8, 8, 40, 40}, 4, shadow, ShadowCover::None));
  EXPECT_TRUE(std::all_of(skewed.pixmap().data(), skewed.pixmap().data() + skewed.pixmap().byte_size(),
                          [](std::uint8_t b) { return b == 0; }));
}

// An opaque picture drawn over the card hides the shadow's middle: left out, the finished card is the same
// bytes, at a whole and at a fractional position.
TEST(RectShadow, OpaqueCoverLeavesTheHiddenMiddleOut) {
  const CanvasShadow shadow{{0, 0, 0, 0.4f}, 30, 0, 9};
  const Pixmap picture = solid(300, 200, {40, 90, 200, 255});
  for (const RectF card : {RectF{60, 50, 600, 400}, RectF{60.5f, 49.25f, 600, 400}}) {
    Canvas covered = *Canvas::create(720, 520), plain = *Canvas::create(720, 520);
    ASSERT_TRUE(draw_rect_shadow(covered, card, 24, shadow, Color{0, 0, 0, 0}, ShadowCover::Opaque));
    ASSERT_TRUE(draw_rect_shadow(plain, card, 24, shadow, Color{0, 0, 0, 0}, ShadowCover::None));
    EXPECT_EQ(pixel(covered.pixmap(), 360, 250)[3], 0);
    EXPECT_GT(pixel(plain.pixmap(), 360, 250)[3], 0);
    for (Canvas* c : {&covered, &plain})
      draw_rounded_image(*c, picture.view(), card, 24, std::nullopt, OpaqueCopy::Forbidden);
    EXPECT_TRUE(std::equal(covered.pixmap().data(), covered.pixmap().data() + covered.pixmap().byte_size(),
                           plain.pixmap().data()));
  }
}

// On a plain canvas the nine slices go on by hand; through a clip that covers the whole canvas they go
// through the painter. The same bytes over a patterned background: at whole and fractional positions, cut
// by the canvas edge, with the middle drawn or left to an opaque cover.
TEST(RectShadow, SlicesByHandAreThePaintersBytes) {
  const CanvasShadow shadow{{0, 0, 0, 0.45f}, 36, 0, 11};
  struct Case {
    RectF card;
    ShadowCover cover;
  };
  for (const Case& c :
       {Case{{60, 50, 600, 400}, ShadowCover::None}, Case{{60.5f, 49.25f, 600, 400}, ShadowCover::Opaque},
        Case{{-80.75f, 300.5f, 500, 420}, ShadowCover::None}}) {
    SCOPED_TRACE(testing::Message() << c.card.x << "," << c.card.y);
    Canvas by_hand = *Canvas::create(720, 560), painted = *Canvas::create(720, 560);
    for (Canvas* canvas : {&by_hand, &painted})
      for (std::uint32_t y = 0; y < 560; ++y)
        for (std::uint32_t x = 0; x < 720; ++x) {
          std::uint8_t* p = canvas->pixmap().row(y) + std::size_t{x} * 4;
          const auto a = static_cast<std::uint8_t>(x % 3 == 0 ? 255 : 90 + y % 150);
          p[0] = static_cast<std::uint8_t>(x * 7 % (a + 1u)), p[1] = static_cast<std::uint8_t>(y % (a + 1u));
          p[2] = static_cast<std::uint8_t>((x + y) % (a + 1u)), p[3] = a;
        }
    QPainterPath all;
    all.addRect(0, 0, 720, 560);
    painted.clip_path(all, FillRule::NonZero);
    ASSERT_EQ(rect_shadow_road(by_hand, c.card, 30, shadow), ShadowRoad::NineSlice);
    ASSERT_TRUE(draw_rect_shadow(by_hand, c.card, 30, shadow, Color{0, 0, 0, 0}, c.cover));
    ASSERT_TRUE(draw_rect_shadow(painted, c.card, 30, shadow, Color{0, 0, 0, 0}, c.cover));
    EXPECT_TRUE(std::equal(by_hand.pixmap().data(), by_hand.pixmap().data() + by_hand.pixmap().byte_size(),
                           painted.pixmap().data()));
  }
}

// A wallpaper picture covering its card is resampled bicubic: as ImageMagick's Catmull-Rom resize of the
// same picture, and never a colour above its alpha where the filter overshoots next to transparency.
TEST(PictureCover, BicubicAsImageMagickAndPremultiplied) {
  Pixmap picture = *Pixmap::create(16, 12);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 16; ++x) {
      std::uint8_t* p = picture.row(y) + x * 4;
      p[0] = (x + y) % 2 ? 230 : 20;
      p[1] = static_cast<std::uint8_t>(x * 16);
      p[2] = static_cast<std::uint8_t>(y * 20);
      p[3] = 255;
    }
  Canvas covered = *Canvas::create(160, 120);
  covered.draw_image_cover(picture.view(), 160, 120, FilterQuality::Bicubic);

  test::TempDir dir;
  const std::string source = (dir.path() / "picture.pam").string(), ours = (dir.path() / "ours.pam").string(),
                    theirs = (dir.path() / "theirs.pam").string();
  write_pam(source, picture);
  write_pam(ours, covered.pixmap());
  test::Subprocess resize({"/usr/bin/convert", source, "-filter", "Catrom", "-resize", "160x120!", theirs});
  resize.read_rest();
  ASSERT_EQ(resize.wait(), 0) << resize.stderr_text();
  test::Subprocess compare({"/usr/bin/compare", "-metric", "MAE", ours, theirs, "null:"});
  compare.read_rest();
  compare.wait();
  const std::string text = compare.stderr_text();
  EXPECT_LE(std::stod("0" + text) / 257.0, 3.0) << text;  // mean, in 16-bit quantum units

  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 8; x < 16; ++x) std::memset(picture.row(y) + x * 4, 0, 4);
  Canvas half = *Canvas::create(160, 120);
  half.draw_image_cover(picture.view(), 160, 120, FilterQuality::Bicubic);
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 160; ++x) {
      const std::uint8_t* p = half.pixmap().row(y) + x * 4;
      ASSERT_TRUE(p[0] <= p[3] && p[1] <= p[3] && p[2] <= p[3]) << x << "," << y;
    }
}

TEST(FramedImage, BandAndRounding) {
  const Pixmap blue = solid(100, 100, {0, 0, 255, 255});
  const Px red{255, 0, 0, 255}, b{0, 0, 255, 255};
  {
    // Inset 10, radius 50: the outer rounding cuts into the image's own corners.
    Canvas c = *Canvas::create(120, 120);
    paint_framed_image(c, blue.view(), {0, 0, 120, 120}, 50, std::nullopt, 10, std::string("#FF0000"));
    EXPECT_EQ(pixel(c.pixmap(), 10, 10)[3], 0);
    EXPECT_EQ(pixel(c.pixmap(), 60, 5), red);
    EXPECT_EQ(pixel(c.pixmap(), 60, 60), b);
  }
  {
    // Inset 20, radius 10: the image keeps square corners inside the band.
    Canvas c = *Canvas::create(140, 140);
    paint_framed_image(c, blue.view(), {0, 0, 140, 140}, 10, std::nullopt, 20, std::string("#FF0000"));
    EXPECT_EQ(pixel(c.pixmap(), 20, 20), b);
    EXPECT_EQ(pixel(c.pixmap(), 6, 6), red);
    EXPECT_EQ(pixel(c.pixmap(), 0, 0)[3], 0);
  }
  {
    // A layer's band takes the image's edge colour.
    Pixmap framed = solid(60, 60, {0, 255, 0, 255});
    Canvas c = *Canvas::create(80, 80);
    draw_framed_layer(c, framed.view(), {0, 0, 80, 80}, 0, std::nullopt, 10);
    EXPECT_EQ(pixel(c.pixmap(), 3, 40), (Px{0, 255, 0, 255}));
  }
}

TEST(RoundedImage, OpaqueCopyReplacesPixels) {
  const Pixmap half = solid(10, 10, {0, 0, 100, 100});
  Canvas c = *Canvas::create(20, 20);
  c.clear(Color{1, 0, 0, 1});
  draw_rounded_image(c, half.view(), {5, 5, 10, 10}, 0, std::nullopt, OpaqueCopy::Allowed);
  EXPECT_EQ(pixel(c.pixmap(), 8, 8), (Px{0, 0, 100, 100}));  // copied, not blended
  draw_rounded_image(c, half.view(), {15, 15, 10, 10}, 0, std::nullopt,
                     OpaqueCopy::Allowed);  // cut at the edge
  EXPECT_EQ(pixel(c.pixmap(), 19, 19), (Px{0, 0, 100, 100}));
  c.clear(Color{1, 0, 0, 1});
  draw_rounded_image(c, half.view(), {5, 5, 10, 10}, 0, std::nullopt, OpaqueCopy::Forbidden);
  EXPECT_EQ(pixel(c.pixmap(), 8, 8)[3], 255);  // blended over the red
}

TEST(CornerPatches, CoverTheCornersOrGiveNone) {
  Pixmap bg = solid(100, 80, {10, 20, 30, 255});
  auto patches = build_corner_patches(bg, 10, 10, 80, 60, 8, std::nullopt);
  ASSERT_TRUE(patches);
  ASSERT_EQ(patches->size(), 4u);
  const CornerPatch& tl = (*patches)[0];
  EXPECT_EQ(tl.x, 10u);
  EXPECT_EQ(tl.y, 10u);
  EXPECT_EQ(tl.pixmap.width(), 10u);                         // ceil(8 + 2)
  EXPECT_EQ(pixel(tl.pixmap, 0, 0), (Px{10, 20, 30, 255}));  // outside the rounded corner: background
  EXPECT_EQ(pixel(tl.pixmap, 9, 9)[3], 0);                   // inside: the image shows through

  auto banded = build_corner_patches(bg, 10, 10, 80, 60, 8, PatchOutline{2, Color{1, 1, 1, 1}});
  ASSERT_TRUE(banded);
  ASSERT_EQ(banded->size(), 4u);
  EXPECT_EQ((*banded)[0].pixmap.width(), 82u);                             // the top band spans the box
  EXPECT_EQ(pixel((*banded)[0].pixmap, 41, 1), (Px{255, 255, 255, 255}));  // the outline on the straight edge

  std::memset(bg.row(11) + 11 * 4, 0, 4);
  EXPECT_FALSE(build_corner_patches(bg, 10, 10, 80, 60, 8, std::nullopt));
  EXPECT_FALSE(build_corner_patches(bg, 200, 200, 10, 10, 2, std::nullopt));
}

}  // namespace
}  // namespace kestrova::render
