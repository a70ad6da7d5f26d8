// The annotation rasteriser probed pixel by pixel, the preview's redaction effects against direct
// references, hostile numbers in every field, and one golden of every kind compared by ImageMagick.
#include "app/render/annotations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "app/render/images.h"
#include "app/render/redaction.h"
#include "app/render/text.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace kestrova::render {
namespace {

using A = Annotation;

// Opaque white is the background that inked() and ink_box() measure against, so their answers mean
// nothing on a canvas cleared to another colour.
Canvas white(std::uint32_t w, std::uint32_t h) {
  Canvas c = *Canvas::create(w, h);
  c.clear({1, 1, 1, 1});
  return c;
}

// Gives the same pixels for the same seed, so a failing pixel can be reproduced.
Canvas random_canvas(std::uint32_t w, std::uint32_t h, unsigned seed = 5) {
  Canvas c = *Canvas::create(w, h);
  std::mt19937 rng(seed);
  std::uint8_t* p = c.pixmap().data();
  for (std::size_t i = 0; i < c.pixmap().byte_size(); i += 4) {
    // About a third of the pixels are opaque, a sixth fully transparent and the rest take any
    // alpha, so the effects meet both extremes as well as partial cover.
    p[i + 3] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 255 : rng() % 4 == 0 ? 0 : rng());
    // A premultiplied colour may not exceed its alpha. The modulus keeps it within 0..alpha, and
    // alpha 0 forces 0 because anything modulo 1 is 0.
    for (int k = 0; k < 3; ++k) p[i + k] = static_cast<std::uint8_t>(rng() % (p[i + 3] + 1u));
  }
  return c;
}

const std::uint8_t* px(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  return c.pixmap().row(y) + std::size_t{x} * 4;
}

// Dark ink on the white canvas.
bool inked(const Canvas& c, std::uint32_t x, std::uint32_t y) {
  // Only the red byte is looked at, so red ink would count as blank; the tests that use this draw
  // in black.
  return px(c, x, y)[0] < 128;
}

// The sizes are compared first because std::equal reads as many bytes from `b` as `a` holds.
bool same_bytes(const Pixmap& a, const Pixmap& b) {
  return a.byte_size() == b.byte_size() && std::equal(a.data(), a.data() + a.byte_size(), b.data());
}

// The bounding box of pixels that differ from white: (left, top, right, bottom), exclusive.
std::array<int, 4> ink_box(const Canvas& c) {
  // The box starts inverted, so a blank canvas returns these starting values, with right and
  // bottom at -1. Alpha is ignored.
  std::array<int, 4> box{INT32_MAX, INT32_MAX, -1, -1};
  for (std::uint32_t y = 0; y < c.height(); ++y)
    for (std::uint32_t x = 0; x < c.width(); ++x) {
      const std::uint8_t* p = px(c, x, y);
      if (p[0] == 255 && p[1] == 255 && p[2] == 255) continue;
      box = {std::min(box[0], int(x)), std::min(box[1], int(y)), std::max(box[2], int(x) + 1),
             std::max(box[3], int(y) + 1)};
    }
  return box;
}

TEST(Rasteriser, RectangleNormalisesAndAZeroSideDrawsNothing) {
  Canvas c = white(80, 50);
  render_annotation(c, A::Rectangle{"r", 60, 10, -40, 30, "#000000", 2, {}});
  // Width -40 from x 60 spans 20..60. The stroke of 2 covers 19..21 and 59..61, so columns 20 and
  // 59 are ink, 40 is interior and 62 lies just outside.
  EXPECT_TRUE(inked(c, 20, 25));
  EXPECT_TRUE(inked(c, 59, 25));
  EXPECT_FALSE(inked(c, 40, 25));  // no fill
  EXPECT_FALSE(inked(c, 62, 25));

  Canvas z = white(80, 50);
  // The stroke of 4 and the fill are both set, so a width of 0 that was not rejected would show as
  // a vertical bar.
  render_annotation(z, A::Rectangle{"r", 20, 10, 0, 30, "#000000", 4, std::string("#000000")});
  EXPECT_TRUE(same_bytes(z.pixmap(), white(80, 50).pixmap()));
}

TEST(Rasteriser, ArrowBendsAndHeads) {
  struct Case {
    std::optional<Offset> bend;
    bool curved;
  };
  // With a bend of 30 the curve passes x 100 at y 40 + 30 / 2 = 55, leaving row 40 empty there. A
  // bend of (0.5, 0.5) must still leave ink on the straight line.
  for (const Case& k : {Case{Offset{0, 30}, true}, Case{Offset{0.5, 0.5}, false}, Case{{}, false}}) {
    Canvas c = white(200, 100);
    render_annotation(c, A::Arrow{"a", {20, 40, 180, 40}, "#000000", 3, "standard", k.bend});
    EXPECT_EQ(inked(c, 100, 55), k.curved);  // the quadratic's midpoint lies half the bend below
    EXPECT_EQ(inked(c, 100, 40), !k.curved);
  }
  // Head length max(5 w, 16): the wing below the end head reaches back 16 or 20 along 30 degrees.
  for (auto [width, style, reach] : {std::tuple{2.0, "double", 16.0}, std::tuple{4.0, "standard", 20.0}}) {
    SCOPED_TRACE(width);
    Canvas c = white(200, 100);
    render_annotation(c, A::Arrow{"a", {40, 50, 160, 50}, "#000000", width, style, {}});
    int leftmost = 200;
    // The shaft is at most 4 wide around y 50, so rows from 56 down hold only the lower wings.
    // Starting at column 100 leaves out the head at the start of the double arrow.
    for (std::uint32_t y = 56; y < 70; ++y)
      for (std::uint32_t x = 100; x < 200; ++x)
        if (inked(c, x, y)) leftmost = std::min(leftmost, int(x));
    // For width 2 this is 160 - 16 × 0.866 - 1, about 145.1; for width 4 it is 160 - 20 × 0.866 -
    // 2, about 140.7. The last term is the half of the wing's stroke that extends past its centre
    // line.
    EXPECT_NEAR(leftmost, 160 - reach * std::cos(M_PI / 6) - width / 2, 1.5);
    // A second head at the start, pointing outwards (its wings lie to the right of the tip).
    EXPECT_EQ(inked(c, 50, 56), std::string_view(style) == "double");
  }
}

TEST(Rasteriser, TextBoxesAndRotation) {
  Canvas empty = white(120, 120);
  // Empty text draws nothing at all, not even the black box its colour and offset would give to
  // longer text.
  render_annotation(empty, A::Text{"t", 20, 20, "", 20, "#000000", {}, "#000000", {}, Offset{4, 4}, {}, {}});
  EXPECT_TRUE(same_bytes(empty.pixmap(), white(120, 120).pixmap()));

  // The letters are white like the canvas, so the ink box found here is that of the black box
  // behind them.
  auto boxed = [](std::optional<double> rotation) {
    Canvas c = white(160, 160);
    render_annotation(
        c, A::Text{"t", 40, 60, "WWWW", 20, "#FFFFFF", {}, "#000000", {}, Offset{6, 3}, 0.0, rotation});
    return ink_box(c);
  };
  // A quarter turn about the box's own centre keeps the midpoint and swaps width and height.
  // Turning about any other point, such as the text's position, would move the midpoint. The
  // tolerance of 1 allows for edge rounding.
  const auto flat = boxed({}), turned = boxed(90);
  EXPECT_NEAR((flat[0] + flat[2]) / 2.0, (turned[0] + turned[2]) / 2.0, 1);
  EXPECT_NEAR((flat[1] + flat[3]) / 2.0, (turned[1] + turned[3]) / 2.0, 1);
  EXPECT_NEAR(flat[2] - flat[0], turned[3] - turned[1], 1);
  EXPECT_NEAR(flat[3] - flat[1], turned[2] - turned[0], 1);
}

TEST(Rasteriser, BadgeRadiusAndLabelContrast) {
  struct Case {
    std::string fill, size;
    double radius;
    bool dark_label;
  };
  // `huge` is no known size and falls back to the medium radius of 18. The light yellow fill needs
  // a dark label and the blue one a light label.
  for (const Case& k : {Case{"#ffeb3b", "medium", 18, true}, Case{"#2196f3", "huge", 18, false},
                        Case{"#2196f3", "small", 14, false}, Case{"#ffeb3b", "large", 24, true}}) {
    SCOPED_TRACE(k.fill + " " + k.size);
    Canvas c = white(100, 100);
    render_annotation(c, A::Number{"n", 50, 50, 8, "8", k.fill, k.size});
    const int r = static_cast<int>(k.radius);
    // Blue is probed because both fills lower it, `#ffeb3b` to 59 and `#2196f3` to 243, while the
    // canvas has 255. For radius 18, column 66 must be filled and column 69 still be background.
    EXPECT_NE(px(c, 50 + r - 2, 50)[2], 255);  // the fill
    EXPECT_EQ(px(c, 50 + r + 1, 50)[2], 255);
    // The window's farthest corner is 6 across and 8 up from the centre, a distance of 10, so it
    // stays inside even the smallest radius of 14. No white canvas is counted, and neither fill
    // passes as dark or light, so both counts come from the label alone.
    int dark = 0, light = 0;
    for (std::uint32_t y = 42; y < 58; ++y)
      for (std::uint32_t x = 44; x < 56; ++x) {
        const std::uint8_t* p = px(c, x, y);
        dark += p[0] < 40 && p[1] < 40 && p[2] < 40;
        light += p[0] > 240 && p[1] > 240 && p[2] > 240;
      }
    EXPECT_GT(k.dark_label ? dark : light, 10);
    EXPECT_EQ(k.dark_label ? light : dark, 0);
  }
}

TEST(Rasteriser, HighlightMultipliesAtTheCombinedOpacity) {
  Canvas c = white(120, 60);
  // The canvas opacity multiplies the mark's own: 0.5 × 0.4 = 0.2.
  c.opacity = 0.5f;
  render_annotation(c, A::Highlight{"h", {10, 30, 110, 30}, "#000000", 0.4, 20});
  EXPECT_NEAR(px(c, 60, 30)[0], 204, 1);  // 255 × (1 − 0.2)
  EXPECT_EQ(c.opacity, 0.5f);             // the mark restores what it changed
  Canvas red = *Canvas::create(120, 60);
  red.clear({1, 0, 0, 1});
  // Yellow painted normally at full opacity would raise green to 255; multiplied with red's green
  // of 0 it stays 0.
  render_annotation(red, A::Highlight{"h", {10, 30, 110, 30}, "#FFFF00", 1, 20});
  EXPECT_EQ(px(red, 60, 30)[0], 255);  // multiply keeps red under yellow
  EXPECT_EQ(px(red, 60, 30)[1], 0);
}

// The preview's pixelation against a direct reference: each pixel belongs to the block of the grid laid
// from the visible rectangle's corner; a block's alpha is its mean and its colour the mean of the
// straightened colours, premultiplied again.
TEST(PreviewRedaction, PixelationGridEqualsTheReference) {
  struct Case {
    float canvas_scale;
    double scale;
    IntRect visible;
  };
  // The cases vary the canvas scale and the effect scale separately. In the last two the visible
  // rectangle starts to the right of the mark's left edge, so the grid's anchor is tested apart
  // from the mark's corner.
  for (const Case& k :
       {Case{1, 1, {0, 0, 64, 48}}, Case{1.5f, 1, {9, 7, 64, 48}}, Case{1, 2, {13, 4, 50, 40}}}) {
    SCOPED_TRACE(k.scale);
    Canvas c = random_canvas(64, 48);
    c.transform = Transform::from_scale(k.canvas_scale, k.canvas_scale);
    c.set_visible_rect(k.visible);
    // The effect works in place, so the reference needs its own copy of the pixels from before it.
    const Pixmap before = *c.pixmap().clone();
    const A mark = A::Redact{"p", 30, 28, -26, -23, "pixelate", 3};  // normalised to (4, 5, 26, 23)
    apply_redaction_effect(c, mark, k.scale);

    const auto r = *redaction_region(c, 4, 5, 26, 23);
    const auto anchor = *redaction_region(c, 4, 5, 26, 23, k.visible);
    // The cell is rounded in document units first and again after scaling to device pixels. An
    // effect scale of 2 gives round(4 × 2) = 8; a cell of 4 with scale_x 1.5 gives blocks 6 wide.
    // The lower bound of 1 prevents a division by zero in block_of.
    const double cell = std::max(std::round(4 * k.scale), 1.0);  // intensity 3: cell 4
    const auto bw = static_cast<std::int64_t>(std::max(std::round(cell * r.scale_x), 1.0));
    const auto bh = static_cast<std::int64_t>(std::max(std::round(cell * r.scale_y), 1.0));
    auto block_of = [&](std::int64_t x, std::int64_t y) {
      // Division that rounds down, for pixels left of or above the anchor. fdiv(-1, 4) is -((1 +
      // 3) / 4) = -1, where plain division gives 0 and would merge two blocks across the anchor.
      auto fdiv = [](std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
      return std::pair{fdiv(x - anchor.x, bw), fdiv(y - anchor.y, bh)};
    };
    struct Sum {
      std::uint64_t n = 0, alpha = 0, colour[3] = {0, 0, 0};
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Sum> sums;
    for (std::int64_t y = r.y; y < r.y + r.height; ++y)
      for (std::int64_t x = r.x; x < r.x + r.width; ++x) {
        const std::uint8_t* p = before.row(static_cast<std::uint32_t>(y)) + x * 4;
        Sum& s = sums[block_of(x, y)];
        ++s.n;
        s.alpha += p[3];
        // The colour is divided by its alpha with rounding: 50 at alpha 100 gives (12750 + 50) /
        // 100 = 128. A transparent pixel adds no colour, which also avoids dividing by zero, but
        // it still counts in `n`.
        for (int ch = 0; ch < 3 && p[3] > 0; ++ch) s.colour[ch] += (p[ch] * 255u + p[3] / 2u) / p[3];
      }
    for (std::uint32_t y = 0; y < c.height(); ++y)
      for (std::uint32_t x = 0; x < c.width(); ++x) {
        const bool inside =
            x >= std::uint32_t(r.x) && x < r.x + r.width && y >= std::uint32_t(r.y) && y < r.y + r.height;
        const std::uint8_t* got = px(c, x, y);
        if (!inside) {
          // ASSERT stops at the first wrong pixel instead of reporting thousands.
          ASSERT_TRUE(std::equal(got, got + 4, before.row(y) + x * 4)) << x << "," << y;
          continue;
        }
        // The rounding must match the effect's integer steps exactly. For one opaque pixel of
        // channel 255 and one transparent one, the mean alpha is (255 + 1) / 2 = 128, the mean
        // colour is also 128, and the stored byte is (128 × 128 + 127) / 255 = 64.
        const Sum& s = sums[block_of(x, y)];
        const std::uint64_t alpha = (s.alpha + s.n / 2) / s.n;
        for (int ch = 0; ch < 3; ++ch)
          ASSERT_EQ(got[ch], (alpha * ((s.n / 2 + s.colour[ch]) / s.n) + 127) / 255) << x << "," << y;
        ASSERT_EQ(got[3], alpha);
      }
  }
}

TEST(PreviewRedaction, BlackoutSnapsToWholeDocumentPixels) {
  // Transform scale 2, offset (4, 6): the document origin is (2, 3).
  Canvas c = white(40, 40);
  c.transform = Transform::from_scale(2, 2).post_translate(4, 6);
  // Edges snap outwards: 3.3 + 2 = 5.3 goes down to 5 and 8.5 + 2 = 10.5 up to 11; vertically 7.6
  // becomes 7 and 9.7 becomes 10.
  apply_redaction_effect(c, A::Redact{"b", 3.3, 4.6, 5.2, 2.1, "blackout", 5}, 1);
  // Document pixels 5..11 × 7..10 become canvas units 3..9 × 4..7, device 10..22 × 14..20.
  EXPECT_EQ(ink_box(c), (std::array<int, 4>{10, 14, 22, 20}));
  EXPECT_EQ(px(c, 15, 17)[3], 255);
  EXPECT_EQ(px(c, 15, 17)[0], 0);

  Canvas origin = white(40, 40);
  // An origin set here is used although the transform is the identity. Horizontally 1.2 + 0.5 =
  // 1.7 snaps to 1 and 4.2 + 0.5 = 4.7 to 5.
  origin.document_origin = std::pair{0.5, 0.0};
  apply_redaction_effect(origin, A::Redact{"b", 1.2, 1, 3, 2, "blackout", 5}, 1);
  // Document pixels 1..5 less the origin: canvas 0.5..4.5, half covering the first and last columns.
  EXPECT_EQ(ink_box(origin), (std::array<int, 4>{0, 1, 5, 3}));
  EXPECT_NEAR(px(origin, 0, 2)[0], 128, 2);

  Canvas flat = white(40, 40);
  apply_redaction_effect(flat, A::Redact{"b", 3, 4, 0, 9, "blackout", 5}, 1);
  EXPECT_TRUE(same_bytes(flat.pixmap(), white(40, 40).pixmap()));
}

TEST(PreviewRedaction, EffectsChangeNothingOutsideTheirRectangle) {
  // `other` is no known style, yet it too must change pixels inside the rectangle, so an unknown
  // style cannot leave the content as it was.
  for (const char* style : {"blur", "pixelate", "blackout", "other"}) {
    for (bool preview : {false, true}) {
      SCOPED_TRACE(std::string(style) + (preview ? " preview" : ""));
      Canvas c = random_canvas(120, 90);
      c.transform = Transform::from_scale(1.5f, 1.5f).post_translate(7, 5);
      c.set_visible_rect(IntRect{10, 10, 100, 80});
      // The shadow is set as a trap: a redaction that cast it would change pixels beyond the
      // rectangle.
      c.shadow = CanvasShadow{{0, 0, 0, 1}, 8, 4, 4};
      const Pixmap before = *c.pixmap().clone();
      const A mark = A::Redact{"r", 30, 20, -25, 30, style, 7};  // (5, 20, 25, 30): device 14.5..52 × 35..80
      if (preview) {
        apply_redaction_effect(c, mark, 1.5);
      } else {
        render_annotation(c, mark);
      }
      bool changed = false;
      for (std::uint32_t y = 0; y < 90; ++y)
        for (std::uint32_t x = 0; x < 120; ++x) {
          // The bounds leave one or two pixels around the device rectangle for fractional edges. A
          // shadow shifted by 4 would reach column 55 and fail.
          const bool outside = x < 13 || x >= 54 || y < 33 || y >= 82;
          const bool same = std::equal(px(c, x, y), px(c, x, y) + 4, before.row(y) + x * 4);
          changed |= !same;
          if (outside) {
            ASSERT_TRUE(same) << x << "," << y;
          }
        }
      // Without this check, an effect that drew nothing would pass the test.
      EXPECT_TRUE(changed);
    }
  }
}

TEST(Rasteriser, MarksNearTheBottomOfATallCanvasLandInPlace) {
  // The canvas starts transparent, so alpha alone tells whether a pixel was drawn on.
  Canvas c = *Canvas::create(1000, 40000);
  render_annotation(c, A::Rectangle{"r", 100, 39950, 50, 20, "#000000", 2, std::string("#FF0000")});
  render_annotation(c, A::Text{"t", 300, 39900, "Bottom", 24, "#0000FF", {}, {}, {}, {}, {}, {}});
  // The rectangle covers rows 39950 to 39970. Row 39960 must show its opaque red fill, and the
  // rows ten pixels beyond either edge must be empty.
  EXPECT_EQ(px(c, 120, 39960)[0], 255);
  EXPECT_EQ(px(c, 120, 39960)[3], 255);
  EXPECT_EQ(px(c, 120, 39940)[3], 0);
  EXPECT_EQ(px(c, 120, 39980)[3], 0);
  int ink_rows = 0;
  // This counts pixels, not rows: the blue label must leave more than 100 of them around its
  // position.
  for (std::uint32_t y = 39890; y < 39940; ++y)
    for (std::uint32_t x = 290; x < 420; ++x) ink_rows += px(c, x, y)[3] > 0 && px(c, x, y)[2] > 0;
  EXPECT_GT(ink_rows, 100);
  // A row far above both marks must be empty, so a mark that lands too high or is drawn twice is
  // noticed.
  for (std::uint32_t x = 0; x < 1000; ++x) ASSERT_EQ(px(c, x, 39800)[3], 0);
}

// Every number of every kind set, one at a time and all at once, to values a hand-edited document may
// hold: nothing may fault (the sanitizers report), and each draw ends.
TEST(Rasteriser, HostileNumbersInEveryField) {
  using Make = std::function<A(const std::vector<double>&)>;
  // Each entry pairs workable numbers with a function that builds the mark from them. The length
  // of the list sets how many fields are tried, so a builder may use only indices below it.
  const std::vector<std::pair<std::vector<double>, Make>> kinds = {
      {{10, 10, 60, 40, 90, 20, 4},
       [](const auto& v) {
         return A::Pen{"p", {v[0], v[1], v[2], v[3], v[4], v[5]}, "#FF0000", v[6]};
       }},
      {{10, 10, 60, 40, 0.5, 12},
       [](const auto& v) {
         return A::Highlight{"h", {v[0], v[1], v[2], v[3]}, "#FFFF00", v[4], v[5]};
       }},
      {{10, 10, 50, 30, 3},
       [](const auto& v) {
         return A::Rectangle{"r", v[0], v[1], v[2], v[3], "#000", v[4], std::string("#0F0")};
       }},
      {{40, 40, 20, 3}, [](const auto& v) { return A::Circle{"c", v[0], v[1], v[2], "#000", v[3], {}}; }},
      {{10, 10, 80, 60, 3},
       [](const auto& v) {
         return A::Line{"l", {v[0], v[1], v[2], v[3]}, "#000", v[4]};
       }},
      {{10, 10, 80, 60, 3, 5, 9},
       [](const auto& v) {
         return A::Arrow{"a", {v[0], v[1], v[2], v[3]}, "#000", v[4], "double-curved", Offset{v[5], v[6]}};
       }},
      {{10, 10, 18, 0.5, 6, 3, 4, 30},
       [](const auto& v) {
         return A::Text{"t",     v[0],   v[1], "Hostile",          v[2], "#000",
                        "serif", "#FFF", v[3], Offset{v[4], v[5]}, v[6], v[7]};
       }},
      {{40, 40, 3}, [](const auto& v) { return A::Number{"n", v[0], v[1], v[2], "12", "#F00", "large"}; }},
      {{10, 10, 50, 30, 5},
       [](const auto& v) { return A::Redact{"b", v[0], v[1], v[2], v[3], "blur", v[4]}; }},
      {{10, 10, 50, 30, 5},
       [](const auto& v) { return A::Redact{"x", v[0], v[1], v[2], v[3], "pixelate", v[4]}; }},
      {{10, 10, 50, 30, 5},
       [](const auto& v) { return A::Redact{"k", v[0], v[1], v[2], v[3], "blackout", v[4]}; }},
  };
  const double hostile[] = {NAN, INFINITY, -INFINITY, 1e30, -1e30, 0};
  // Every mark goes through all three entry points, including kinds that are not redactions. The
  // transform, shadow and visible rectangle are set so that their arithmetic meets the hostile
  // numbers too. There is nothing to compare; returning without a fault is the result.
  auto draw = [](const A& mark, double value) {
    Canvas c = white(120, 90);
    c.transform = Transform::from_scale(1.5f, 1.5f).post_translate(3, 2);
    c.shadow = CanvasShadow{{0, 0, 0, 0.5f}, 6, 2, 2};
    c.set_visible_rect(IntRect{5, 5, 110, 80});
    render_annotation(c, mark);
    apply_redaction_effect(c, mark, value);
    fill_blackout_entry(c, true, mark, 1);
  };
  for (const auto& [sane, make] : kinds) {
    for (double value : hostile) {
      SCOPED_TRACE(value);
      // One field at a time shows a bad number among good ones, which an early rejection of wholly
      // bad marks would hide. The effect scale stays 1 here and turns hostile only in the draw
      // with every field set. Seven numbers and six values make 42 single-field draws for the pen.
      for (std::size_t i = 0; i < sane.size(); ++i) {
        auto numbers = sane;
        numbers[i] = value;
        draw(make(numbers), 1);
      }
      draw(make(std::vector<double>(sane.size(), value)), value);
    }
  }
  // A hostile canvas transform under sane marks.
  for (float value : {NAN, INFINITY, 1e30f, 0.0f}) {
    for (const auto& [sane, make] : kinds) {
      Canvas c = white(60, 40);
      c.transform = Transform{value, 0, 0, value, value, 0};
      render_annotation(c, make(sane));
      apply_redaction_effect(c, make(sane), 1);
    }
  }
}

// A long label at a large size is cut to what reaches the canvas: the same pixels as on a canvas wide
// enough to hold it whole, shadow included, and a label of gigabytes still draws.
TEST(Text, LabelsCutToTheCanvasKeepTheirPixels) {
  // The text begins at 10 × 1.25 - 40 = -27.5, left of the canvas, so the narrow canvas cuts it on
  // both sides. A letter just outside may still cast its shadow inside and must not be dropped.
  auto draw = [](std::uint32_t width) {
    Canvas c = white(width, 90);
    c.transform = Transform::from_scale(1.25f, 1.25f).post_translate(-40, 0);
    c.shadow = CanvasShadow{{0, 0, 0.5f, 0.8f}, 6, 3, 4};
    draw_text(c, "Quick brown fox jumps", "serif", true, 30, 10, 40, {0.8f, 0.1f, 0.1f, 1}, false, false);
    return c;
  };
  const Canvas cut = draw(160), whole = draw(1400);
  // Makes sure the label really runs past column 160; otherwise the comparison would prove nothing
  // about cutting.
  ASSERT_GT(ink_box(whole)[2], 400);  // far beyond the cut canvas
  for (std::uint32_t y = 0; y < 90; ++y)
    ASSERT_TRUE(std::equal(px(cut, 0, y), px(cut, 0, y) + 160 * 4, px(whole, 0, y))) << "row " << y;

  Canvas huge = white(300, 120);
  // Starting 5000 units to the left puts the first letters off the canvas, so the visible part
  // comes from within the string.
  draw_text(huge, std::string(200000, 'M'), "sans", false, 800, -5000, 600, {0, 0, 0, 1}, false, false);
  int ink = 0;
  for (std::uint32_t y = 0; y < 120; ++y)
    for (std::uint32_t x = 0; x < 300; ++x) ink += inked(huge, x, y);
  EXPECT_GT(ink, 3000);
}

// Texts drawn on eight threads at once come out as drawn alone.
TEST(Text, EightThreadsDrawTheSameBytes) {
  auto draw = [] {
    Canvas c = white(220, 60);
    draw_text(c, "Thread-safe glyphs 0123", "mono", false, 17.5f, 4, 40, {0, 0, 0, 1}, false, false);
    draw_text(c, "bold", "sans", true, 12, 150, 20, {0, 0, 1, 1}, true, true);
    return std::move(c).into_pixmap();
  };
  // The reference is drawn before any thread starts, with nothing else running.
  const Pixmap alone = draw();
  std::vector<std::optional<Pixmap>> results(8);
  std::vector<std::thread> threads;
  // `i` is captured by value because the loop changes it while threads run. The vector already has
  // its full size and each thread writes only its own element, so no lock is needed; the joins
  // below come before the results are read.
  for (std::size_t i = 0; i < results.size(); ++i) threads.emplace_back([&, i] { results[i] = draw(); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_TRUE(same_bytes(*r, alone));
}

// One mark of every kind on a patterned background, compared by ImageMagick with the stored golden.
// KESTROVA_UPDATE_GOLDENS=1 rewrites the golden.
TEST(Rasteriser, GoldenOfEveryKind) {
  Canvas c = *Canvas::create(240, 160);
  // Red is a ramp from 200 to 254, green stripes are 8 wide and blue bands 6 high, so blur and
  // pixelation have detail to change in both directions.
  for (std::uint32_t y = 0; y < 160; ++y)
    for (std::uint32_t x = 0; x < 240; ++x) {
      std::uint8_t* p = c.pixmap().row(y) + x * 4;
      p[0] = static_cast<std::uint8_t>(200 + (x * 7 + y * 3) % 55);
      p[1] = static_cast<std::uint8_t>(x % 16 < 8 ? 230 : 120);
      p[2] = static_cast<std::uint8_t>(y % 12 < 6 ? 250 : 60);
      p[3] = 255;
    }
  c.shadow = CanvasShadow{{0, 0, 0, 0.4f}, 4, 2, 2};
  // The marks are drawn in this order onto one canvas. The redactions come first and so work on
  // the bare pattern, not on other marks.
  const std::vector<A> marks = {
      A::Redact{"1", 150, 95, 80, 55, "blur", 5},
      A::Redact{"2", 10, 100, 50, 50, "pixelate", 5},
      A::Redact{"3", 65, 130, 40, 20, "blackout", 5},
      A::Pen{"4", {10, 20, 30, 10, 50, 30, 70, 15, 90, 35}, "#FF3B30", 4},
      A::Highlight{"5", {10, 50, 110, 50}, "#FFEB3B", 0.6, 14},
      A::Rectangle{"6", 120, 10, 50, 30, "#1E88E5", 3, std::string("rgba(30, 136, 229, 0.3)")},
      A::Circle{"7", 200, 30, 18, "#43A047", 3, {}},
      A::Line{"8", {120, 60, 170, 80}, "#6D4C41", 3},
      A::Arrow{"9", {180, 60, 230, 90}, "#8E24AA", 3, "double-curved", {}},
      A::Text{
          "10", 70, 75, "Label", 18, "#FFFFFF", "sans", "rgba(0, 0, 0, 0.75)", {}, Offset{6, 3}, 4.0, -10.0},
      A::Number{"11", 130, 125, 3, "3", "#FFEB3B", "small"},
  };
  for (const A& mark : marks) render_annotation(c, mark);

  const RgbaImage rgba = pixmap_to_rgba(c.pixmap());
  test::TempDir dir;
  const std::string ours = (dir.path() / "ours.pam").string();
  {
    // The inner block destroys the stream, which flushes and closes the file before another
    // program opens it.
    std::ofstream out(ours, std::ios::binary);
    // The header repeats the canvas size as text and must change with it, or the pixel data will
    // be misread.
    out << "P7\nWIDTH 240\nHEIGHT 160\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(rgba.pixels.data()),
              static_cast<std::streamsize>(rgba.pixels.size()));
  }
  const std::string golden = std::string(KESTROVA_RENDER_FIXTURES) + "/annotations-golden.png";
  // After rewriting the golden the test carries on, so the new file is still checked and compared.
  if (std::getenv("KESTROVA_UPDATE_GOLDENS")) {
    test::Subprocess convert({"/usr/bin/convert", ours, "-strip", golden});
    ASSERT_EQ(convert.wait(), 0) << convert.stderr_text();
  }
  test::Subprocess check({"/usr/bin/pngcheck", "-q", golden});
  EXPECT_EQ(check.wait(), 0) << check.read_rest();
  test::Subprocess compare({"/usr/bin/compare", "-metric", "AE", "-fuzz", "2%", golden, ours, "null:"});
  // The exit status is not tested because compare returns nonzero for images that merely differ.
  // The verdict comes from the pixel count it prints on stderr.
  compare.read_rest();
  compare.wait();
  // The leading 0 keeps std::stod from throwing on empty text and leaves a number unchanged: `037`
  // is still 37.
  const double differing = std::stod("0" + compare.stderr_text());
  // At most 240 × 160 × 0.005 = 192 pixels may differ by more than the 2% fuzz.
  EXPECT_LE(differing, 240 * 160 * 0.005) << compare.stderr_text();
}

}  // namespace
}  // namespace kestrova::render
