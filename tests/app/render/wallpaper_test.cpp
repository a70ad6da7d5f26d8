// Wallpaper geometry, the background painter and its cache, read back through real pixmaps.
#include "app/render/wallpaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <tuple>

#include "app/render/blur.h"
#include "app/render/gradient.h"
#include "app/render/render_caches.h"
#include "app/render/window_frame.h"
#include "common/numeric/saturating_cast.h"
#include "platform/thread/scoped_workers.h"
#include "support/pixel_probe.h"

namespace kestrova::render {
namespace {

using test::pixel;
using test::Px;

WallpaperSettings gradient_settings(std::vector<std::string> colors, double angle = 90) {
  WallpaperSettings s;
  s.gradient = GradientOption{"custom", std::move(colors), angle};
  return s;
}

TEST(WallpaperLayout, AspectRatioTexts) {
  struct Case {
    const char* ratio;
    double width, height, offset_x;
  };
  for (const Case& c : {Case{"16:9", 1000.0 * 16 / 9, 1000, (1000.0 * 16 / 9 - 1000) / 2},
                        Case{"9:16", 1000, 1000.0 * 16 / 9, 0}, Case{"16 : 9", 1000, 1000, 0},
                        Case{"16:0", 1000, 1000, 0}, Case{"169", 1000, 1000, 0}, Case{"auto", 1000, 1000, 0},
                        Case{"-4:3", 1000, 1000, 0}, Case{"inf:1", 1000, 1000, 0}}) {
    SCOPED_TRACE(c.ratio);
    WallpaperSettings s;
    s.aspect_ratio = c.ratio;
    const auto l = compute_wallpaper_layout(s, 1000, 1000, 1, false);
    EXPECT_NEAR(l.width, c.width, 1e-9);
    EXPECT_NEAR(l.height, c.height, 1e-9);
    EXPECT_NEAR(l.offset_x, c.offset_x, 1e-9);
  }
}

TEST(WallpaperLayout, PaddingInsetAndTitleBar) {
  WallpaperSettings s;
  s.padding = 40;
  s.inset = 10;
  s.window_frame.style = "macos-dark";
  auto l = compute_wallpaper_layout(s, 200, 100, 2, false);
  EXPECT_EQ(l.content_height, 156);  // round(28 × 2) added
  EXPECT_EQ(l.width, 200 + 100);
  EXPECT_EQ(l.height, 156 + 100);
  EXPECT_EQ(l.offset_x, 50);
  // The content already holds the bar and the band: only the padding is added.
  l = compute_wallpaper_layout(s, 200, 100, 2, true);
  EXPECT_EQ(l.content_height, 100);
  EXPECT_EQ(l.width, 280);
  s.padding = -5;
  s.window_frame.style = "MACOS-DARK";
  l = compute_wallpaper_layout(s, 200, 100, 2, false);
  EXPECT_EQ(l.width, 220);
  EXPECT_EQ(l.content_height, 100);
}

TEST(WallpaperLayout, FitTileScale) {
  struct Case {
    double w, h, scale, expected;
  };
  for (const Case& c : {Case{1920, 1080, 1.5, 1.5}, Case{1921, 1080, 1.5, 1921.0 / 1280}, Case{0, 1080, 2, 1},
                        Case{1920, -1, 2, 1}, Case{100, 100, 1, 1}, Case{3, 3, 10, 3}}) {
    SCOPED_TRACE(c.w);
    EXPECT_DOUBLE_EQ(fit_tile_scale(c.w, c.h, c.scale), c.expected);
  }
}

TEST(WallpaperShadow, Parameters) {
  EXPECT_FALSE(wallpaper_shadow(0));
  EXPECT_FALSE(wallpaper_shadow(NAN));
  auto s = wallpaper_shadow(100);
  ASSERT_TRUE(s);
  EXPECT_FLOAT_EQ(s->color.a, 0.5f);
  EXPECT_FLOAT_EQ(s->blur, 50);
  EXPECT_FLOAT_EQ(s->offset_x, 0);
  EXPECT_FLOAT_EQ(s->offset_y, 15);
  EXPECT_FLOAT_EQ(wallpaper_shadow(300)->color.a, 1);
  auto scaled = scaled_shadow_params(100, 2);
  EXPECT_FLOAT_EQ(scaled->blur, 100);
  EXPECT_FLOAT_EQ(scaled->offset_y, 30);
  EXPECT_FLOAT_EQ(scaled->color.a, 0.5f);
}

TEST(WallpaperShadow, DecorationTest) {
  WallpaperSettings s;
  EXPECT_FALSE(image_is_decorated(s, false));
  s.shadow = 10;
  EXPECT_TRUE(image_is_decorated(s, false));
  EXPECT_FALSE(image_is_decorated(s, true));
  s.balance = true;
  EXPECT_FALSE(image_is_decorated(s, false));
  s = {};
  s.inset = 4;
  EXPECT_FALSE(image_is_decorated(s, false));
  s.corners = 4;
  EXPECT_TRUE(image_is_decorated(s, false));
  s = {};
  s.window_frame.style = "windows-light";
  EXPECT_TRUE(image_is_decorated(s, false));
}

TEST(WallpaperBackground, GradientDirection) {
  RenderCaches caches;  // the test's own
  // 90°: left to right; 0°: bottom to top.
  for (double angle : {90.0, 0.0}) {
    SCOPED_TRACE(angle);
    Canvas c = *Canvas::create(200, 100);
    draw_wallpaper_background(caches, c, gradient_settings({"#FF0000", "#0000FF"}, angle), 200, 100);
    const auto first = angle == 90 ? pixel(c.pixmap(), 0, 50) : pixel(c.pixmap(), 100, 99);
    const auto last = angle == 90 ? pixel(c.pixmap(), 199, 50) : pixel(c.pixmap(), 100, 0);
    const auto across_a = angle == 90 ? pixel(c.pixmap(), 100, 0) : pixel(c.pixmap(), 0, 50);
    const auto across_b = angle == 90 ? pixel(c.pixmap(), 100, 99) : pixel(c.pixmap(), 199, 50);
    EXPECT_GT(first[0], first[2]);
    EXPECT_GT(last[2], last[0]);
    EXPECT_EQ(across_a, across_b);  // no change across the gradient line
    EXPECT_EQ(first[3], 255);
  }
}

TEST(WallpaperBackground, SolidFallbacks) {
  RenderCaches caches;  // the test's own
  struct Case {
    std::vector<std::string> colors;
    std::array<std::uint8_t, 4> expected;
  };
  for (const Case& c : {Case{{"not a colour"}, {24, 24, 27, 255}}, Case{{}, {24, 24, 27, 255}},
                        Case{{"#102030"}, {16, 32, 48, 255}}}) {
    Canvas canvas = *Canvas::create(8, 8);
    canvas.translate(3, 3);  // a solid fill covers the whole pixmap whatever the transform
    draw_wallpaper_background(caches, canvas, gradient_settings(c.colors), 8, 8);
    EXPECT_EQ(pixel(canvas.pixmap(), 0, 0), c.expected);
    EXPECT_EQ(pixel(canvas.pixmap(), 7, 7), c.expected);
  }
  // A picture that does not decode falls back to the gradient, then to #18181B.
  WallpaperSettings s;
  s.background_image = "/nonexistent/picture.png";
  Canvas canvas = *Canvas::create(4, 4);
  draw_wallpaper_background(caches, canvas, s, 4, 4);
  EXPECT_EQ(pixel(canvas.pixmap(), 2, 2), (std::array<std::uint8_t, 4>{24, 24, 27, 255}));
  // Nothing set: transparent, and no noise either.
  WallpaperSettings none;
  none.noise = 100;
  Canvas empty = *Canvas::create(4, 4);
  draw_wallpaper_background(caches, empty, none, 4, 4);
  EXPECT_EQ(pixel(empty.pixmap(), 1, 1), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(WallpaperBackground, BlurredEdgeKeepsItsColour) {
  RenderCaches caches;  // the test's own
  WallpaperSettings s = gradient_settings({"#3366CC", "#3366CC"});
  s.background_blur = 10;  // sigma 5
  Canvas c = *Canvas::create(120, 80);
  draw_wallpaper_background(caches, c, s, 120, 80);
  // Painted 2 sigma beyond every edge before blurring: only the far tail of the kernel sees transparency
  // (a blur of the bare box would halve the corner's alpha).
  for (auto [x, y] : {std::pair{0u, 0u}, std::pair{119u, 79u}, std::pair{0u, 40u}, std::pair{60u, 40u}}) {
    SCOPED_TRACE(x * 1000 + y);
    const auto p = pixel(c.pixmap(), x, y);
    EXPECT_GE(p[3], 235);
    EXPECT_NEAR(p[0] * 255.0 / p[3], 0x33, 2);
    EXPECT_NEAR(p[1] * 255.0 / p[3], 0x66, 2);
    EXPECT_NEAR(p[2] * 255.0 / p[3], 0xCC, 2);
  }
  EXPECT_EQ(pixel(c.pixmap(), 60, 40)[3], 255);
}

// The exact road written out: the wallpaper painted 2 sigma beyond the edges of a transparent offscreen
// (margin as wide as the painter's), the whole offscreen blurred, the canvas's part of it cut out.
Pixmap exactly_blurred(RenderCaches& caches, const WallpaperSettings& s, std::uint32_t w, std::uint32_t h) {
  const float sigma = static_cast<float>(s.background_blur / 2);
  const auto m = std::max(static_cast<std::uint32_t>(std::ceil(2 * sigma)), 3 * box_kernel_extent(sigma));
  Canvas off = *Canvas::create(w + 2 * m, h + 2 * m);
  off.translate(float(m) - 2 * sigma, float(m) - 2 * sigma);
  fill_wallpaper(caches, off, s, float(w) + 4 * sigma, float(h) + 4 * sigma, std::nullopt);
  blur_pixmap_padded(off.pixmap(), sigma);
  return *off.copy_region(std::int32_t(m), std::int32_t(m), w, h);
}

// A wide blur runs on a reduced copy; what it gives stays within a few levels of the exact blur, on a
// smooth gradient and on an artwork with edges, on a plain canvas and through a transform, and with any
// number of workers.
TEST(WallpaperBackground, AWideBlurOnTheReducedRoadLooksLikeTheExactOne) {
  RenderCaches caches;  // the test's own
  WallpaperSettings gradient = gradient_settings({"#7f1d1d", "#dc2626", "#fca5a5"}, 135);
  WallpaperSettings artwork;
  artwork.gradient = GradientOption{"arctic-aurora", {}, 0};
  struct Case {
    const char* name;
    WallpaperSettings settings;
    double blur;
    std::uint32_t factor;
  };
  for (Case c : {Case{"gradient", gradient, 100, 4}, Case{"gradient", gradient, 40, 2},
                 Case{"artwork", artwork, 100, 4}, Case{"artwork", artwork, 200, 8}}) {
    SCOPED_TRACE(testing::Message() << c.name << " blur " << c.blur);
    c.settings.background_blur = c.blur;
    ASSERT_EQ(blur_reduction(static_cast<float>(c.blur / 2)), c.factor);
    const std::uint32_t w = 523, h = 301;
    const Pixmap exact = exactly_blurred(caches, c.settings, w, h);
    Canvas one = *Canvas::create(w, h), eight = *Canvas::create(w, h), moved = *Canvas::create(w, h);
    {
      platform::ParallelismOverride force(1);
      draw_wallpaper_blurred(caches, one, c.settings, float(w), float(h), std::nullopt);
    }
    {
      platform::ParallelismOverride force(8);
      draw_wallpaper_blurred(caches, eight, c.settings, float(w), float(h), std::nullopt);
    }
    EXPECT_EQ(std::memcmp(one.pixmap().data(), eight.pixmap().data(), one.pixmap().byte_size()), 0);
    moved.opacity = 0.9999f;  // not plain: the enlarged copy is drawn as an image
    draw_wallpaper_blurred(caches, moved, c.settings, float(w), float(h), std::nullopt);
    EXPECT_EQ(exact.row(h / 2)[w / 2 * 4 + 3], 255);
    // Opacity below 1 costs Qt's blend up to a level of its own on the second road.
    for (auto [got, mean_limit] : {std::pair{&one.pixmap(), 0.2}, std::pair{&moved.pixmap(), 0.8}}) {
      int worst = 0;
      double total = 0;
      for (std::size_t i = 0; i < exact.byte_size(); ++i) {
        const int d = std::abs(int{exact.data()[i]} - int{got->data()[i]});
        worst = std::max(worst, d);
        total += d;
      }
      const double mean = total / double(exact.byte_size());
      EXPECT_LE(worst, 3);
      EXPECT_LE(mean, mean_limit);
    }
  }
}

TEST(WallpaperBackground, NoiseIsTheSameOnEveryCall) {
  for (double noise : {100.0, 500.0}) {
    SCOPED_TRACE(noise);
    auto paint = [&] {
      Canvas c = *Canvas::create(64, 48);
      c.clear(Color{0.5f, 0.25f, 0.75f, 1});
      apply_noise(c, 64, 48, noise);
      return std::move(c).into_pixmap();
    };
    const Pixmap a = paint(), b = paint();
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.byte_size()), 0);
    // Strength 0.3 (noise 100) moves a mid grey by at most 0.3 of its range; 1 (noise 500) by more.
    int spread = 0;
    for (std::size_t i = 0; i < a.byte_size(); i += 4)
      spread = std::max(spread, std::abs(int{a.data()[i]} - 128));
    if (noise == 100)
      EXPECT_LE(spread, 40);
    else
      EXPECT_GT(spread, 60);
  }
  // A transformed canvas takes the layer road: the same pattern, drawn with the overlay blend. At 640 × 480
  // the in-place road blends on row bands, so a band that drew the wrong stretch of the pattern shows.
  for (const auto& [w, h, alpha] :
       {std::tuple{32u, 32u, 1.0f}, std::tuple{640u, 480u, 1.0f}, std::tuple{640u, 480u, 0.6f}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << " alpha " << alpha);
    Canvas plain = *Canvas::create(w, h), moved = *Canvas::create(w, h);
    plain.clear(Color{0.5f, 0.5f, 0.5f, alpha});
    moved.clear(Color{0.5f, 0.5f, 0.5f, alpha});
    apply_noise(plain, float(w), float(h), 100);
    moved.opacity = 0.999f;  // not plain
    apply_noise(moved, float(w), float(h), 100);
    int worst = 0;
    for (std::size_t i = 0; i < plain.pixmap().byte_size(); ++i)
      worst = std::max(worst, std::abs(int{plain.pixmap().data()[i]} - int{moved.pixmap().data()[i]}));
    EXPECT_LE(worst, 3);
  }
}

TEST(WallpaperBackground, CacheCounters) {
  RenderCaches caches;  // the test's own
  WallpaperSettings s = gradient_settings({"#FF0000", "#00FF00", "#0000FF"});
  auto paint = [&caches](const WallpaperSettings& settings, std::uint32_t w, std::uint32_t h) {
    Canvas c = *Canvas::create(w, h);
    paint_wallpaper_background(caches, c, settings, static_cast<float>(w), static_cast<float>(h),
                               std::nullopt);
    return std::move(c).into_pixmap();
  };
  auto fills = [&caches] { return background_cache_stats(caches.backgrounds).fills; };
  auto noise_passes = [&caches] { return background_cache_stats(caches.backgrounds).noise_passes; };

  auto before = fills();
  const Pixmap first = paint(s, 300, 200);
  const Pixmap second = paint(s, 300, 200);
  EXPECT_EQ(fills() - before, 1u);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.byte_size()), 0);

  // A noise change redoes only the noise: the un-noised background is kept under its own key.
  s.noise = 40;
  before = fills();
  auto grains = noise_passes();
  paint(s, 300, 200);
  EXPECT_EQ(fills() - before, 0u);  // the un-noised background is the one stored above
  s.noise = 60;
  before = fills();
  paint(s, 300, 200);
  EXPECT_EQ(fills() - before, 0u);
  EXPECT_EQ(noise_passes() - grains, 2u);

  // Two entries at most: a third background evicts the oldest.
  WallpaperSettings a = gradient_settings({"#111111", "#222222"}),
                    b = gradient_settings({"#333333", "#444444"}),
                    c = gradient_settings({"#555555", "#666666"});
  clear_background_cache(caches.backgrounds);
  paint(a, 100, 100);
  paint(b, 100, 100);
  paint(c, 100, 100);
  EXPECT_EQ(background_cache_stats(caches.backgrounds).entries, 2u);
  before = fills();
  paint(c, 100, 100);
  paint(b, 100, 100);
  EXPECT_EQ(fills() - before, 0u);
  paint(a, 100, 100);
  EXPECT_EQ(fills() - before, 1u);

  // 4000 × 2000 is 32000000 bytes: never stored.
  clear_background_cache(caches.backgrounds);
  paint(a, 4000, 2000);
  EXPECT_EQ(background_cache_stats(caches.backgrounds).entries, 0u);
  before = fills();
  paint(a, 4000, 2000);
  EXPECT_EQ(fills() - before, 1u);
}

TEST(WallpaperBackground, PreviewComesFromTheCache) {
  RenderCaches caches;  // the test's own
  WallpaperSettings s = gradient_settings({"#FF0000", "#00FF00", "#0000FF"});
  s.noise = 20;
  EXPECT_FALSE(background_preview(caches, s, 2000, 1000));
  Canvas c = *Canvas::create(2000, 1000);
  paint_wallpaper_background(caches, c, s, 2000, 1000, std::nullopt);
  auto preview = background_preview(caches, s, 2000, 1000);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->image->width(), 1024);
  EXPECT_EQ(preview->image->height(), 512);
  // Two colours and nothing else: the caller draws those itself.
  EXPECT_FALSE(background_preview(caches, gradient_settings({"#000000", "#FFFFFF"}), 10, 10));
}

TEST(WallpaperBackground, VideoBackgroundPainter) {
  RenderCaches caches;  // the test's own
  Canvas c = *Canvas::create(10, 10);
  paint_video_background(caches.artworks, c, {"custom", {"#FF0000"}, 0}, 10,
                         10);  // one colour, no artwork: nothing
  EXPECT_EQ(pixel(c.pixmap(), 5, 5)[3], 0);
  paint_video_background(caches.artworks, c, {"custom", {"#FF0000", "bogus"}, NAN}, 10,
                         10);  // unparsable stop: transparent
  EXPECT_EQ(pixel(c.pixmap(), 5, 9)[0], pixel(c.pixmap(), 5, 9)[3]);
  EXPECT_GT(pixel(c.pixmap(), 5, 9)[3], pixel(c.pixmap(), 5, 0)[3]);  // a NaN angle runs bottom to top
  EXPECT_EQ(artwork_cover_size(1000, 600), (ArtworkSize{1000, 750}));
  EXPECT_EQ(artwork_cover_size(600, 1000), (ArtworkSize{1334, 1000}));
  EXPECT_FALSE(artwork_cover_size(0, 10));

  // Two rasters at most; an artwork named by id paints without colours.
  const auto made = artwork_cache_stats(caches.artworks).rasterised;
  for (auto [w, h] : {std::pair{80, 60}, std::pair{80, 60}, std::pair{160, 120}, std::pair{40, 30}}) {
    Canvas a = *Canvas::create(w, h);
    paint_video_background(caches.artworks, a, {"ocean-depth", {}, 0}, static_cast<float>(w),
                           static_cast<float>(h));
    EXPECT_EQ(pixel(a.pixmap(), 1, 1)[3], 255);
  }
  EXPECT_EQ(artwork_cache_stats(caches.artworks).rasterised - made, 3u);
  EXPECT_EQ(artwork_cache_stats(caches.artworks).entries, 2u);
}

// Document numbers that ask for absurd sizes take the failure road: no allocation the machine cannot back.
// Under a frame's copied content the background is left unpainted: the same bytes once the frame is
// drawn, kept under a key of its own (a hit gives them again; a painting without the hole never takes it).
TEST(WallpaperBackground, LeftUnpaintedUnderAFramesCopiedContent) {
  WallpaperSettings blurred = gradient_settings({"#FF0000", "#00FF00", "#0000FF"}, 30);
  blurred.background_blur = 80, blurred.noise = 60;
  WallpaperSettings grained = gradient_settings({"#123456", "#FEDCBA"});
  grained.noise = 100;
  WallpaperSettings artwork;
  artwork.gradient = GradientOption{"ocean-depth", {}, 0};
  artwork.background_blur = 40;
  // The content across most of the canvas; then narrower than a stretch of the noise pattern drawn at once
  // (an eighth of a row), on a canvas painted in several row bands.
  struct Geometry {
    std::uint32_t w, h;
    double x, y, content_width, content_height;
  };
  for (const auto& [s, g] : {std::pair{blurred, Geometry{374, 265, 37, 29, 300, 170}},
                             std::pair{grained, Geometry{374, 265, 37, 29, 300, 170}},
                             std::pair{artwork, Geometry{374, 265, 37, 29, 300, 170}},
                             std::pair{blurred, Geometry{720, 540, 365, 50, 80, 400}},
                             std::pair{grained, Geometry{720, 540, 365, 50, 80, 400}},
                             // A card large enough that the blur leaves out what lies under it.
                             std::pair{blurred, Geometry{900, 700, 50, 40, 800, 600}}}) {
    SCOPED_TRACE(testing::Message() << s.gradient->id << " " << g.w << "x" << g.h);
    Pixmap content = *Pixmap::create(static_cast<std::uint32_t>(g.content_width),
                                     static_cast<std::uint32_t>(g.content_height));
    for (std::size_t i = 0; i < content.byte_size(); ++i)
      content.data()[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(i * 37 / 11);
    RenderCaches caches;  // the test's own
    BackgroundCache kept({std::uint64_t{64} << 20, 4, false});
    WindowFrameRequest r;
    r.x = g.x, r.y = g.y, r.style = "macos-dark", r.scale = 1;
    r.content_width = g.content_width, r.content_height = g.content_height, r.content = content.view();
    r.content_opaque = true;
    r.shadow = CanvasShadow{{0, 0, 0, 0.4f}, 20, 0, 8};
    const auto framed = [&](bool holed) {
      Canvas c = *Canvas::create(g.w, g.h);
      const std::optional<SkipRect> skip = holed ? window_frame_covered_rect(c, r) : std::nullopt;
      if (holed) {
        EXPECT_TRUE(skip);
      }
      paint_wallpaper_background(caches, kept, c, s, static_cast<float>(g.w), static_cast<float>(g.h), skip);
      draw_window_frame(c, r);
      return std::move(c).into_pixmap();
    };
    const Pixmap whole = framed(false);
    for (bool holed : {true, true, false}) {
      const Pixmap out = framed(holed);
      EXPECT_EQ(std::memcmp(whole.data(), out.data(), whole.byte_size()), 0);
    }
    EXPECT_EQ(background_cache_stats(kept).entries, 2u);
  }
}

TEST(WallpaperBackground, DegenerateSizesDrawNothing) {
  RenderCaches caches;  // the test's own
  WallpaperSettings s = gradient_settings({"#FF0000", "#0000FF"});
  s.aspect_ratio = "100000:1";
  s.padding = 1e9;
  s.background_blur = 1e9;
  s.noise = 1e300;
  const auto l = compute_wallpaper_layout(s, 1000, 1000, 1, false);
  EXPECT_TRUE(std::isfinite(l.width) && std::isfinite(l.height));
  EXPECT_FALSE(Canvas::create(saturating_cast<std::uint32_t>(std::round(l.width)),
                              saturating_cast<std::uint32_t>(std::round(l.height))));
  // A small canvas asked to paint a huge background, blur and noise: the offscreen blur canvas cannot be
  // had, so the fallback blurs in place.
  Canvas c = *Canvas::create(64, 64);
  paint_wallpaper_background(caches, c, s, 64, 64, std::nullopt);
  paint_wallpaper_background(caches, c, s, 1e30f, INFINITY, SkipRect{0, 0, 4294967295u, 4294967295u});
  apply_noise(c, 1e30f, 1e30f, 100);
  EXPECT_EQ(pixel(c.pixmap(), 32, 32)[3], 255);
}

TEST(WallpaperText, TrimmedNonEmpty) {
  EXPECT_EQ(trimmed_non_empty("  My preset \t"), "My preset");
  EXPECT_FALSE(trimmed_non_empty(" \n "));
  EXPECT_FALSE(trimmed_non_empty(""));
}

// A preset replaces the background and the card's look; what it does not hold is reset or kept as the
// settings had it.
TEST(WallpaperPreset, AppliedOntoTheSettings) {
  WallpaperSettings s;
  s.background_image = "/tmp/old.png";
  s.background_blur = 40;
  s.noise = 20;
  s.spacing = 24;
  s.inset = 12;
  s.balance = true;
  s.aspect_ratio = "16:9";
  s.window_frame.style = "macos-dark";
  WallpaperPreset bare;
  bare.gradient = GradientOption{"sunset", {"#ff0000", "#0000ff"}, 45};
  bare.padding = 64, bare.corners = 10, bare.shadow = 30;
  apply_wallpaper_preset(s, bare);
  EXPECT_EQ(s.gradient, bare.gradient);
  EXPECT_FALSE(s.background_image);
  EXPECT_EQ(s.background_blur, 0);
  EXPECT_EQ(s.noise, 0);
  EXPECT_EQ(s.padding, 64);
  EXPECT_EQ(s.corners, 10);
  EXPECT_EQ(s.shadow, 30);
  EXPECT_EQ(s.spacing, 24);  // the preset has none
  EXPECT_EQ(s.window_frame.style, "none");
  EXPECT_EQ(s.inset, 12);
  EXPECT_TRUE(s.balance);
  EXPECT_EQ(s.aspect_ratio, "16:9");

  WallpaperPreset full = bare;
  full.gradient.reset();
  full.background_image = "data:image/png;base64,AAAA";
  full.background_blur = 15, full.noise = 5, full.spacing = 8;
  full.window_frame = WindowFrameSettings{"windows-light"};
  apply_wallpaper_preset(s, full);
  EXPECT_FALSE(s.gradient);
  EXPECT_EQ(s.background_image, full.background_image);
  EXPECT_EQ(s.background_blur, 15);
  EXPECT_EQ(s.noise, 5);
  EXPECT_EQ(s.spacing, 8);
  EXPECT_EQ(s.window_frame.style, "windows-light");
}

}  // namespace
}  // namespace kestrova::render
