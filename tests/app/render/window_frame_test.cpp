// Window frames read back by probing pixels, and content detection through both of its entry points.
#include "app/render/window_frame.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "app/render/color_detection.h"
#include "app/render/images.h"
#include "support/pixel_probe.h"

namespace kestrova::render {
namespace {

using test::pixel;
using test::Px;
using test::solid;

// Sets the style, the content size and the scale and leaves the other fields at their defaults.
// Tests that need a place, inset, band, shadow or content set those on the returned request.
WindowFrameRequest frame(std::string_view style, double w, double h, double scale) {
  WindowFrameRequest r;
  r.style = style;
  r.content_width = w;
  r.content_height = h;
  r.scale = scale;
  return r;
}

TEST(WindowFrame, ThemesAndBarHeight) {
  // Upper-case or mixed-case names, and a family name without its theme, count as unknown and
  // behave like "none".
  for (const char* style : {"none", "", "MACOS-LIGHT", "Windows-Dark", "macos"}) {
    SCOPED_TRACE(style);
    EXPECT_FALSE(window_frame_theme(style));
    EXPECT_EQ(window_frame_bar_height(style, 2), 0);
    Canvas c = *Canvas::create(50, 50);
    draw_window_frame(c, frame(style, 40, 10, 1));
    // With a known style at scale 1 this point would lie in the 28 px title bar, so a transparent
    // pixel shows that nothing was drawn.
    EXPECT_EQ(pixel(c.pixmap(), 20, 5), (Px{0, 0, 0, 0}));
  }
  // The bar is 28 units times the scale: 28 * 2 = 56 and 28 * 1.5 = 42. The corner radius is
  // returned unscaled, so 10 becomes 20 px at scale 2.
  EXPECT_EQ(window_frame_bar_height("macos-light", 2), 56);
  EXPECT_EQ(window_frame_bar_height("windows-dark", 1.5), 42);
  EXPECT_EQ(window_frame_corner_radius("windows-light"), 8);
  EXPECT_EQ(window_frame_corner_radius("macos-dark"), 10);
}

TEST(WindowFrame, ScaleTwoBarAndCorners) {
  // Probes on the corner's diagonal at (k + 0.5, k + 0.5): 2 px beyond the radius (past the 2 px
  // outline) is transparent, 2 px inside it shows the title bar.
  struct Case {
    const char* style;
    Px title;
    // Worked for radius 20: k = 4 lies 15.5 * 1.414 = 21.9 px from the arc's centre, so outside; k
    // = 7 lies 17.7 px from it, so inside. For radius 16, k = 3 gives 17.7 and k = 6 gives 13.4.
    std::uint32_t outside, inside;  // k for radius 20 (macOS) or 16 (Windows) at scale 2
  };
  for (const Case& k : {Case{"macos-light", {0xE8, 0xE8, 0xE8, 255}, 4, 7},
                        Case{"windows-dark", {0x20, 0x20, 0x20, 255}, 3, 6}}) {
    SCOPED_TRACE(k.style);
    Canvas c = *Canvas::create(300, 200);
    draw_window_frame(c, frame(k.style, 300, 100, 2));
    // The bar covers rows 0 to 55 at scale 2. Row 30 would miss a bar drawn at its unscaled 28 px,
    // and row 54 checks that the colour reaches almost to the bottom.
    EXPECT_EQ(pixel(c.pixmap(), 150, 30), k.title);
    EXPECT_EQ(pixel(c.pixmap(), 150, 54), k.title);
    EXPECT_EQ(pixel(c.pixmap(), 150, 60)[3], 0);  // below the bar: no body without a shadow, no content
    EXPECT_EQ(pixel(c.pixmap(), k.outside, k.outside)[3], 0);
    EXPECT_EQ(pixel(c.pixmap(), k.inside, k.inside), k.title);
  }
}

TEST(WindowFrame, MacButtonsShrinkOnANarrowFrame) {
  Canvas c = *Canvas::create(330, 300);
  // At the full scale of 10 the third button's centre would be at 53 * 10 = 530, outside the 330
  // px frame. The unit therefore drops to 5, while the bar keeps its height of 280, which puts its
  // middle line at 140.
  draw_window_frame(c, frame("macos-dark", 330, 10, 10));
  // u = 330 / 66 = 5: centres 65, 165, 265 on the bar's middle line (140), radius 30.
  EXPECT_EQ(pixel(c.pixmap(), 65, 140), (Px{0xFF, 0x5F, 0x57, 255}));
  EXPECT_EQ(pixel(c.pixmap(), 165, 140), (Px{0xFF, 0xBD, 0x2E, 255}));
  EXPECT_EQ(pixel(c.pixmap(), 265, 140), (Px{0x28, 0xC8, 0x40, 255}));
  // These two probes bracket the shrunken radius of 6 * 5 = 30: 28 px from the centre is still
  // button, 32 px is already bar. An unshrunken radius of 60 would fail the second.
  EXPECT_EQ(pixel(c.pixmap(), 65 + 28, 140), (Px{0xFF, 0x5F, 0x57, 255}));
  EXPECT_EQ(pixel(c.pixmap(), 65 + 32, 140), (Px{0x3A, 0x3A, 0x3C, 255}));
}

TEST(WindowFrame, BodyUnderTransparentContentOnlyWithAShadow) {
  const Pixmap clear = *Pixmap::create(100, 60);
  for (bool with_shadow : {false, true}) {
    SCOPED_TRACE(with_shadow);
    Canvas c = *Canvas::create(200, 200);
    WindowFrameRequest r = frame("macos-light", 100, 60, 1);
    // The frame's outer corner is at (50, 50). The bar fills rows 50 to 77 and the content rows 78
    // to 137, so the probe at row 110 looks through the clear content and row 145 is just below
    // the frame.
    r.x = r.y = 50;
    r.content = clear.view();
    if (with_shadow) r.shadow = CanvasShadow{{0, 0, 0, 0.5f}, 10, 0, 4};
    draw_window_frame(c, r);
    const Px inside = pixel(c.pixmap(), 100, 110);
    if (with_shadow)
      EXPECT_EQ(inside, (Px{255, 255, 255, 255}));
    else
      EXPECT_EQ(inside[3], 0);
    EXPECT_EQ(pixel(c.pixmap(), 100, 145)[3] > 0, with_shadow);  // the shadow below the frame
  }
}

TEST(WindowFrame, InsetBand) {
  const Pixmap blue = solid(100, 100, {0, 0, 255, 255});
  // The band widens the frame to 100 + 2 * 12 = 124 px and makes it 28 + 124 = 152 px high, which
  // fits this canvas.
  Canvas c = *Canvas::create(140, 170);
  WindowFrameRequest r = frame("windows-light", 100, 100, 1);
  r.inset = 12;
  r.band_color = "#00FF00";
  r.content = blue.view();
  draw_window_frame(c, r);
  const Px green{0, 255, 0, 255}, b{0, 0, 255, 255};
  // The four green probes sit in the middle of the 12 px band: left columns 0 to 11, right 112 to
  // 123, top rows 28 to 39 and bottom rows 140 to 151.
  EXPECT_EQ(pixel(c.pixmap(), 6, 28 + 50), green);
  EXPECT_EQ(pixel(c.pixmap(), 62, 28 + 6), green);
  EXPECT_EQ(pixel(c.pixmap(), 62, 28 + 12 + 100 + 6), green);
  EXPECT_EQ(pixel(c.pixmap(), 118, 28 + 50), green);
  EXPECT_EQ(pixel(c.pixmap(), 62, 28 + 62), b);
  // The content's very first pixel has to be pure blue, so the band may neither cover nor blend
  // into the content's corner.
  EXPECT_EQ(pixel(c.pixmap(), 12, 28 + 12), b);
}

// Opaque content is copied where the clip surely covers it: the same bytes as the clipped draw, on a
// busy background, whatever the style, scale, inset, band, shadow and place (whole or not).
TEST(WindowFrame, OpaqueContentCopiedGivesTheClippedDrawsBytes) {
  Pixmap content = *Pixmap::create(157, 93);
  std::uint32_t seed = 7;
  // Each fourth byte is alpha 255, which makes the content really opaque, as the content_opaque
  // flag set below claims. The other bytes are noise from a fixed seed, so a row or column copied
  // to the wrong place changes the result, and each run sees the same image.
  for (std::size_t i = 0; i < content.byte_size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    content.data()[i] = i % 4 == 3 ? 255 : static_cast<std::uint8_t>(seed >> 24);
  }
  struct Case {
    const char* style;
    double scale, inset, x, y;
    bool band, shadow;
  };
  // The fifth case repeats the first with x at 20.5, so the content no longer starts on a whole
  // pixel and the bytes must still agree. The content stays 157 by 93 at each scale; the scale
  // enlarges the frame's bar and corners.
  for (const Case& k :
       {Case{"macos-dark", 1, 0, 20, 16, false, true}, Case{"macos-light", 2, 0, 9, 30, false, false},
        Case{"windows-light", 1, 6, 0, 0, true, true}, Case{"windows-dark", 1.5, 4, 31, 12, false, true},
        Case{"macos-dark", 1, 0, 20.5, 16, false, true}, Case{"windows-light", 2, 0, 41, 10, false, true},
        Case{"macos-light", 1, 0, 60, 70, false, false}}) {
    SCOPED_TRACE(testing::Message() << k.style << " scale " << k.scale << " inset " << k.inset << " at "
                                    << k.x << "," << k.y);
    WindowFrameRequest r = frame(k.style, 157, 93, k.scale);
    r.x = k.x, r.y = k.y, r.inset = k.inset;
    if (k.band) r.band_color = "#336699";
    if (k.shadow) r.shadow = CanvasShadow{{0, 0, 0, 0.4f}, 12, 0, 5};
    r.content = content.view();
    // These two pixmaps are placeholders. Each is replaced below by the drawn canvas, with the
    // bool as index: 0 for the clipped draw, 1 for the opaque one.
    std::array<Pixmap, 2> out{*Pixmap::create(240, 200), *Pixmap::create(240, 200)};
    for (bool opaque : {false, true}) {
      Canvas c = *Canvas::create(240, 200);
      // Each background pixel gets its own colour from its x and y, which fit in a byte on a 240
      // by 200 canvas. A flat background could hide a wrongly blended or misplaced edge pixel.
      for (std::uint32_t y = 0; y < 200; ++y)
        for (std::uint32_t x = 0; x < 240; ++x)
          std::memcpy(c.pixmap().row(y) + x * 4, Px{std::uint8_t(x), std::uint8_t(y), 90, 255}.data(), 4);
      r.content_opaque = opaque;
      draw_window_frame(c, r);
      out[opaque] = std::move(c).into_pixmap();
    }
    EXPECT_EQ(std::memcmp(out[0].data(), out[1].data(), out[0].byte_size()), 0);
  }
}

// ---- Content detection

RgbaImage flat(std::uint32_t w, std::uint32_t h, Px color) {
  RgbaImage img{w, h, {}};
  // The product is taken in std::size_t so that large sizes do not wrap in 32 bits. Colours here
  // are straight RGBA, not premultiplied.
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i)
    img.pixels.insert(img.pixels.end(), color.begin(), color.end());
  return img;
}

// Overwrites without blending, alpha included. The rectangle must lie inside the image, as nothing
// is clipped: a column past the width would land in the next row.
void paint(RgbaImage& img, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h, Px color) {
  for (std::uint32_t j = y; j < y + h; ++j)
    for (std::uint32_t i = x; i < x + w; ++i)
      std::memcpy(&img.pixels[(j * img.width + i) * 4], color.data(), 4);
}

TEST(ContentDetection, CasesThroughBothEntryPoints) {
  const Px white{255, 255, 255, 255}, black{0, 0, 0, 255};
  struct Case {
    const char* name;
    RgbaImage image;
    std::optional<ContentInsets> expected;
  };
  std::vector<Case> cases;
  {
    RgbaImage img = flat(200, 100, white);
    paint(img, 50, 40, 20, 20, black);
    // The insets run top, right, bottom, left, and each is the gap to the content less a margin of
    // 10. Here the gaps are 40, 130, 40 and 50.
    cases.push_back({"square", img, ContentInsets{30, 120, 30, 40}});
  }
  {
    RgbaImage img = flat(200, 100, white);
    paint(img, 5, 40, 20, 20, black);
    // The left gap of 5 is smaller than the margin, so that inset stops at 0 instead of going
    // negative.
    cases.push_back({"near the left edge", img, ContentInsets{30, 165, 30, 0}});
  }
  cases.push_back({"flat", flat(50, 40, {12, 34, 56, 255}), std::nullopt});
  {
    RgbaImage img = flat(60, 40, {0, 0, 0, 0});
    paint(img, 20, 10, 10, 10, black);
    cases.push_back({"transparent border", img, std::nullopt});
  }
  {
    RgbaImage img = flat(200, 100, white);
    paint(img, 20, 50, 160, 4, {255, 0, 0, 100});
    // The stroke's alpha of 100 is too low to count as content. If it counted, the result would be
    // 40, 10, 36, 10.
    cases.push_back({"half-transparent stroke", img, std::nullopt});
  }
  {
    // Half the border red, half blue: red is met first along the top row, so it is the background.
    RgbaImage img = flat(40, 30, {255, 0, 0, 255});
    paint(img, 20, 0, 20, 30, {0, 0, 255, 255});
    // Blue starts at column 20 and touches the other three edges, so the left inset is 20 - 10 =
    // 10 and the rest are 0.
    cases.push_back({"tie", img, ContentInsets{0, 0, 0, 10}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detect_content_insets_rgba(c.image.pixels.data(), c.image.width, c.image.height), c.expected);
    const auto pixmap = rgba_to_pixmap(c.image);
    ASSERT_TRUE(pixmap);
    EXPECT_EQ(detect_content_insets_pixmap(pixmap->pixmap.view()), c.expected);
  }
  EXPECT_FALSE(detect_content_insets_rgba(nullptr, 0, 0));
}

TEST(ContentDetection, EdgeColourAndInnerSize) {
  RgbaImage img = flat(40, 30, {255, 0, 0, 255});
  paint(img, 20, 0, 20, 30, {0, 0, 255, 255});
  const auto pixmap = rgba_to_pixmap(img);
  EXPECT_EQ(sample_edge_color(pixmap->pixmap.view()), "#ff0000");
  // A left inset of 25 leaves columns 25 to 39, which are blue throughout. The next call trims 20
  // + 20 = 40 columns, the full width, so no edge is left to sample.
  EXPECT_EQ(sample_edge_color(pixmap->pixmap.view(), ContentInsets{0, 0, 0, 25}), "#0000ff");
  EXPECT_FALSE(sample_edge_color(pixmap->pixmap.view(), ContentInsets{0, 20, 0, 20}));
  // Premultiplied half-transparent pixels are compared straightened.
  const Pixmap half = solid(4, 4, {64, 0, 0, 128});
  // Straightening gives 64 * 255 / 128 = 127.5, which rounds to 128, or 0x80.
  EXPECT_EQ(sample_edge_color(half.view()), "#800000");

  FrameInsets insets{true, 10, 20, 30, 40};
  // FrameInsets runs left, top, right, bottom, unlike ContentInsets: 200 - 10 - 30 = 160 and 100 -
  // 20 - 40 = 40. Passing true as the last argument gives the full size even with the insets
  // enabled.
  EXPECT_EQ(insets.inner_size(200, 100, false), std::make_pair(160.0, 40.0));
  EXPECT_EQ(insets.inner_size(200, 100, true), std::make_pair(200.0, 100.0));
  insets.enabled = false;
  EXPECT_EQ(insets.inner_size(200, 100, false), std::make_pair(200.0, 100.0));

  // Detection on this image would give 0, 0, 0, 10, so getting these values back shows that the
  // cached insets were used.
  const ContentInsets cached{1, 2, 3, 4};
  EXPECT_FALSE(preview_content_insets(false, cached, pixmap->pixmap.view()));
  EXPECT_EQ(preview_content_insets(true, cached, pixmap->pixmap.view()), cached);
  EXPECT_EQ(preview_content_insets(true, std::nullopt, pixmap->pixmap.view()), (ContentInsets{0, 0, 0, 10}));
}

// The editor's cache: detected once while `balance` is on, kept until it is switched off, and tried again
// while nothing has been found.
TEST(ContentDetection, TheEditorsCache) {
  const Px white{255, 255, 255, 255}, black{0, 0, 0, 255};
  RgbaImage square = flat(200, 100, white);
  paint(square, 50, 40, 20, 20, black);
  const RgbaImage plain = flat(200, 100, white);
  auto refresh = [](ContentBoundsCache& cache, bool balance, const RgbaImage& img) {
    refresh_content_bounds(cache, balance, img.pixels.data(), img.width, img.height);
  };
  auto insets_of = [](const ContentBoundsCache& cache) {
    const FrameInsets& f = cache.insets;
    return std::make_tuple(f.enabled, f.left, f.top, f.right, f.bottom);
  };
  ContentBoundsCache cache;
  // The colour is a marker that shows which refreshes clear it. The steps below share one cache,
  // so their order matters.
  cache.edge_color = "#ffffff";
  refresh(cache, true, plain);
  EXPECT_FALSE(cache.insets.enabled);  // nothing to trim yet
  EXPECT_EQ(cache.edge_color, "#ffffff");
  refresh(cache, true, square);
  EXPECT_EQ(insets_of(cache), std::make_tuple(true, 40.0f, 30.0f, 120.0f, 30.0f));
  // New insets move the edge that the colour was sampled from, so the stored colour is dropped
  // with them.
  EXPECT_FALSE(cache.edge_color);
  cache.edge_color = "#ffffff";
  // The plain image has nothing to detect, so a second detection could not have produced the
  // square's insets.
  refresh(cache, true, plain);  // cached: not detected again
  EXPECT_EQ(insets_of(cache), std::make_tuple(true, 40.0f, 30.0f, 120.0f, 30.0f));
  EXPECT_EQ(cache.edge_color, "#ffffff");
  refresh(cache, false, square);
  EXPECT_FALSE(cache.insets.enabled);
  EXPECT_FALSE(cache.edge_color);
}

}  // namespace
}  // namespace kestrova::render
