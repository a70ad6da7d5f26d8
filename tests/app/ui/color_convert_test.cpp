// The HSL conversions against Python's colorsys (an independent implementation of the same model) over a
// grid of colours.

#include "app/ui/color_convert.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "support/xvfb_server.h"

namespace kestrova {
namespace {

// "h l s" per line from colorsys for the grid r, g, b in steps of 0.2 (Python's HLS order).
constexpr const char* kScript = R"(
import colorsys
steps = [i / 5 for i in range(6)]
for r in steps:
    for g in steps:
        for b in steps:
            h, l, s = colorsys.rgb_to_hls(r, g, b)
            print(r, g, b, h, l, s)
)";

TEST(ColorConvert, MatchesColorsysBothWaysOverAGrid) {
  auto result = test::run_command({"python3", "-c", kScript});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream in(result.out);
  int count = 0;
  for (float r, g, b, h, l, s; in >> r >> g >> b >> h >> l >> s; ++count) {
    SCOPED_TRACE(::testing::Message() << r << " " << g << " " << b);
    const Hsla hsla = rgba_to_hsla(Rgba{r, g, b, 0.5f});
    EXPECT_NEAR(hsla.h, h, 1e-5);
    EXPECT_NEAR(hsla.s, s, 1e-5);
    EXPECT_NEAR(hsla.l, l, 1e-5);
    EXPECT_EQ(hsla.a, 0.5f);
    const Rgba back = hsla_to_rgba(Hsla{h, s, l, 0.25f});
    EXPECT_NEAR(back.r, r, 1e-5);
    EXPECT_NEAR(back.g, g, 1e-5);
    EXPECT_NEAR(back.b, b, 1e-5);
    EXPECT_EQ(back.a, 0.25f);
  }
  EXPECT_EQ(count, 216);
}

TEST(ColorConvert, EdgesOfTheConversions) {
  // A grey has no hue or saturation.
  EXPECT_EQ(rgba_to_hsla(Rgba{0.5f, 0.5f, 0.5f, 1}), (Hsla{0, 0, 0.5f, 1}));
  // Hue 1 is hue 0; lightness 1 is white whatever the hue.
  EXPECT_EQ(hsla_to_rgba(Hsla{1.0f, 1.0f, 0.5f, 1}), hsla_to_rgba(Hsla{0.0f, 1.0f, 0.5f, 1}));
  EXPECT_EQ(hsla_to_rgba(Hsla{0.37f, 0.8f, 1.0f, 1}), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(hsla_to_rgba(Hsla{std::nanf(""), 0.0f, 0.5f, 1}).r, 0.5f);
  EXPECT_EQ(scale_color_alpha(Hsla{0, 0, 0, 0.8f}, 2).a, 1.0f);
  EXPECT_EQ(scale_color_alpha(Hsla{0, 0, 0, 0.8f}, -1).a, 0.0f);
  EXPECT_EQ(scale_color_alpha(Hsla{0, 0, 0, 0.8f}, std::nanf("")).a, 0.0f);
}

}  // namespace
}  // namespace kestrova
