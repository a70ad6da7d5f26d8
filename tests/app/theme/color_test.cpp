/*
 * Checks how theme colours are read from text, converted between sRGB and Oklab, and mixed.
 * parse_color turns text into an Rgba with channels from 0 to 1, and text it cannot read becomes
 * opaque black instead of an error. Mixing takes place in Oklab, and oklab_to_rgba brings the
 * result back into the displayable range. The groups lean on each other: the oklch cases take
 * expected values from the conversion, and the mixing cases take their inputs from the parser.
 */
#include "app/theme/color.h"

#include <gtest/gtest.h>
#include <cmath>
#include <numbers>

namespace kestrova {
namespace {

struct ParseCase {
  std::string_view text;
  Rgba expected;
};

// Opaque black is also the fallback, so many rows expect it for text that is not understood, such
// as "White", since names are case-sensitive. Numbers out of range are clamped instead: 300 reads
// as 255 and -5 as 0.
TEST(ParseColor, EdgeTable) {
  const ParseCase cases[] = {
      {"  #FF3B30 \t", {1.0f, 59 / 255.0f, 48 / 255.0f, 1}},
      {"#ff3b3080", {1.0f, 59 / 255.0f, 48 / 255.0f, 128 / 255.0f}},
      {"#fff", {0, 0, 0, 1}},
      {"#12345", {0, 0, 0, 1}},
      {"#zz0000", {0, 0, 0, 1}},
      {"#zzff00", {0, 1, 0, 1}},  // only the bad pair reads as 0
      {"rgb(255, 0, 0)", {1, 0, 0, 1}},
      {"rgb(255 0 0)", {1, 0, 0, 1}},
      {"rgba(0,0,0,0.5)", {0, 0, 0, 0.5f}},
      {"rgb(255 0 0 / 50%)", {1, 0, 0, 1}},
      {"rgb(100%, 0%, 0%)", {0, 0, 0, 1}},
      {"rgb(300, -5, 0)", {1, 0, 0, 1}},
      {"rgb 255 0 0", {0, 0, 0, 1}},
      {"rgb(nan, inf, 0, 1)", {0, 0, 0, 1}},
      {"white", {1, 1, 1, 1}},
      {"black", {0, 0, 0, 1}},
      {"transparent", {0, 0, 0, 0}},
      {"none", {0, 0, 0, 0}},
      {"White", {0, 0, 0, 1}},
      {"red", {0, 0, 0, 1}},
      {"", {0, 0, 0, 1}},
      {"oklch(0.5 0.1)", {0, 0, 0, 1}},
      {"oklch(0.5 x 0)", {0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Rgba got = parse_color(c.text);
    EXPECT_NEAR(got.r, c.expected.r, 1e-6);
    EXPECT_NEAR(got.g, c.expected.g, 1e-6);
    EXPECT_NEAR(got.b, c.expected.b, 1e-6);
    EXPECT_NEAR(got.a, c.expected.a, 1e-6);
  }
}

TEST(ParseColor, OklchComponentsPercentagesAndAlpha) {
  // A chroma of 100% means 0.4, and hue 0 puts all of it on the a axis, hence a = 0.4 and b = 0.
  EXPECT_EQ(parse_color("oklch(50% 100% 0)"), oklab_to_rgba(Oklab{0.5f, 0.4f, 0.0f, 1.0f}));
  EXPECT_EQ(parse_color("oklch(none NONE 10)"), oklab_to_rgba(Oklab{0, 0, 0, 1}));
  EXPECT_NEAR(parse_color("oklch(0.5 0.1 120/0.5)").a, 0.5f, 1e-6);
  EXPECT_NEAR(parse_color("oklch(0.5 0.1 120/50%)").a, 0.5f, 1e-6);
  EXPECT_EQ(parse_color("oklch(0.5 0.1 120 / 0.5)").a, 1.0f);  // the space before 0.5 makes it unreadable
  EXPECT_EQ(parse_color("oklch(0.5 0.1 120))))"), parse_color("oklch(0.5 0.1 120"));

  // Without chroma the colour is a grey, so the three channels may differ only by rounding in the
  // conversion.
  Rgba near_white = parse_color("oklch(0.9911 0 0)");
  EXPECT_GT(near_white.r, 0.98f);
  EXPECT_NEAR(near_white.r, near_white.g, 1e-4);
  EXPECT_NEAR(near_white.g, near_white.b, 1e-4);
}

TEST(Oklab, ReferenceValuesOfThePrimaries) {
  struct Case {
    Rgba srgb;
    Oklab expected;
  } cases[] = {
      {{1, 1, 1, 1}, {1.0f, 0.0f, 0.0f, 1}},
      {{1, 0, 0, 1}, {0.627955f, 0.224863f, 0.125846f, 1}},
      {{0, 1, 0, 1}, {0.866440f, -0.233888f, 0.179498f, 1}},
      {{0, 0, 1, 1}, {0.452014f, -0.032457f, -0.311528f, 1}},
      {{0, 0, 0, 0.25f}, {0.0f, 0.0f, 0.0f, 0.25f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.srgb.r << "," << c.srgb.g << "," << c.srgb.b);
    Oklab lab = rgba_to_oklab(c.srgb);
    EXPECT_NEAR(lab.l, c.expected.l, 2e-4);
    EXPECT_NEAR(lab.a, c.expected.a, 2e-4);
    EXPECT_NEAR(lab.b, c.expected.b, 2e-4);
    // Alpha is compared exactly because the conversion passes it through untouched.
    EXPECT_EQ(lab.alpha, c.expected.alpha);
    Rgba back = oklab_to_rgba(lab);
    EXPECT_NEAR(back.r, c.srgb.r, 1e-3);
    EXPECT_NEAR(back.g, c.srgb.g, 1e-3);
    EXPECT_NEAR(back.b, c.srgb.b, 1e-3);
  }
}

// This colour is too vivid for sRGB. Lightness and hue must survive the fitting within a small
// tolerance; the chroma is not checked, since it is what may give way.
TEST(Oklab, OutOfGamutKeepsLightnessAndHue) {
  Rgba red = parse_color("oklch(0.65 0.24 26.65)");
  for (float channel : {red.r, red.g, red.b}) {
    EXPECT_GE(channel, 0.0f);
    EXPECT_LE(channel, 1.0f);
  }
  Oklab lab = rgba_to_oklab(red);
  EXPECT_NEAR(lab.l, 0.65f, 0.02f);
  // The hue is the angle of (a, b) in degrees. It lies far from the jump at 180, so a plain
  // difference is enough.
  EXPECT_NEAR(std::atan2(lab.b, lab.a) * 180.0f / std::numbers::pi_v<float>, 26.65f, 3.0f);
  EXPECT_GT(red.r, 0.9f);
  EXPECT_LT(red.g, 0.3f);

  // Lightness above 1 gives white and below 0 black, whatever the chroma, and alpha is clamped
  // too: 2 becomes 1 and -1 becomes 0.
  EXPECT_EQ(oklab_to_rgba(Oklab{1.2f, 0.3f, 0.0f, 2.0f}), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(oklab_to_rgba(Oklab{-0.1f, 0.3f, 0.0f, -1.0f}), (Rgba{0, 0, 0, 0}));
}

TEST(MixColors, MixesInOklabWithPremultipliedAlpha) {
  Rgba grey = mix_color_texts("#ffffff", 50, "#000000");
  // White has lightness 1 and black 0, so half of each gives 0.5. Its cube, 0.125, is the linear
  // light, which sRGB encodes as about 0.3885.
  EXPECT_NEAR(rgba_to_oklab(grey).l, 0.5f, 1e-3);
  EXPECT_NEAR(grey.r, 0.3885f, 2e-3);  // not the sRGB average 0.5

  // Mixing with transparent keeps the colour and scales its alpha.
  Rgba accent = parse_color("#5f6cd9");
  // The transparent side has alpha 0, so its black adds nothing to the premultiplied sum. Dividing
  // by the mixed alpha of 0.52 then restores the accent.
  Rgba faded = mix_color_ratio(accent, 52, parse_color("transparent"));
  EXPECT_NEAR(faded.r, accent.r, 1e-4);
  EXPECT_NEAR(faded.g, accent.g, 1e-4);
  EXPECT_NEAR(faded.b, accent.b, 1e-4);
  EXPECT_NEAR(faded.a, 0.52f, 1e-6);

  // Weights below 100 in all are normalised: the mixture stays opaque.
  EXPECT_NEAR(mix_colors(accent, 90, parse_color("#000000"), 2).a, 1.0f, 1e-6);
  // Weights that add up to zero, or two fully transparent colours, leave nothing to divide by, and
  // the result is transparent black.
  EXPECT_EQ(mix_colors(accent, 0, accent, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(mix_color_texts("transparent", 50, "none"), (Rgba{0, 0, 0, 0}));
}

}  // namespace
}  // namespace kestrova
