// The colour picker's conversions and its random colour.

#include <chrono>
#include <set>

#include <gtest/gtest.h>

#include "app/ui/color_hsv.h"

namespace kestrova {
namespace {

TEST(ColorHsv, FromColourTexts) {
  struct Case {
    const char* text;
    Hsv hsv;
  };
  const Case cases[] = {
      {"#ff0000", {0, 1, 1}},
      {"#00ff00", {120, 1, 1}},
      {"#0000ff", {240, 1, 1}},
      {"#808080", {0, 0, 128.0f / 255}},
      {"#000000", {0, 0, 0}},
      {"#ff00ff", {300, 1, 1}},
      {"#ff0080", {329.88235f, 1, 1}},  // a negative hue wraps round
      {"white", {0, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Hsv hsv = rgb_to_hsv(c.text);
    // The hue runs up to 360, so it is compared within an absolute 1e-3. For #ff0080 the red
    // channel is largest, and 60 * (0 - 128) / 255 = -30.11765; adding 360 gives the 329.88235 of
    // the table.
    EXPECT_NEAR(hsv.hue, c.hsv.hue, 1e-3);
    EXPECT_FLOAT_EQ(hsv.saturation, c.hsv.saturation);
    EXPECT_FLOAT_EQ(hsv.value, c.hsv.value);
  }
}

TEST(ColorHsv, ToColourTexts) {
  struct Case {
    Hsv hsv;
    const char* text;
  };
  // The hue is periodic: 360 and 720 count as 0, and -120 as 240. Channels are rounded to the
  // nearest step: a hue of 30 puts green at 0.5 * 255 = 127.5, hence 80 in hex, and 359.9 leaves
  // blue at about 0.4, hence 00.
  const Case cases[] = {
      {{0, 1, 1}, "#ff0000"},      {{360, 1, 1}, "#ff0000"}, {{720, 1, 1}, "#ff0000"},
      {{-120, 1, 1}, "#0000ff"},   {{120, 1, 1}, "#00ff00"}, {{30, 1, 1}, "#ff8000"},
      {{200, 0, 0.5f}, "#808080"}, {{0, 0, 0}, "#000000"},   {{359.9f, 1, 1}, "#ff0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(hsv_to_rgb(c.hsv), c.text);
  }
  // Every 8-bit colour survives the round trip.
  for (const char* text : {"#ff8800", "#123456", "#c42b1c", "#010203", "#fefefe"}) {
    EXPECT_EQ(hsv_to_rgb(rgb_to_hsv(text)), text);
  }
}

TEST(ColorHsv, AcceptsOnlyCompleteColourTexts) {
  struct Case {
    const char* text;
    const char* normalized;  // nullptr: ignored
  };
  // An accepted text comes back as # and six lower-case digits, without outer spaces and without
  // an alpha pair. White is taken as a name while red is not, so a name is no general way in.
  const Case cases[] = {
      {"#FF8800", "#ff8800"},
      {"  #ff8800 ", "#ff8800"},
      {"#ff880080", "#ff8800"},
      {"white", "#ffffff"},
      {"rgb(255, 0, 0)", "#ff0000"},
      {"#ab", nullptr},
      {"#", nullptr},
      {"", nullptr},
      {"#ff88", nullptr},
      {"#gg0000", nullptr},
      {"ff8800", nullptr},
      {"rgb(255, 0, 0", nullptr},
      {"red", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto normalized = normalized_color_text(c.text);
    if (c.normalized) {
      EXPECT_EQ(normalized, c.normalized);
    } else {
      EXPECT_EQ(normalized, std::nullopt);
    }
  }
}

TEST(ColorHsv, RandomColourFollowsTheTime) {
  using namespace std::chrono;
  // The sum counts nanoseconds and converts implicitly only where the system clock is at least
  // that fine, as in libstdc++.
  const system_clock::time_point moment{seconds{1'700'000'000} + nanoseconds{123'456'700}};
  const std::string colour = random_color(moment);
  EXPECT_EQ(colour, "#735761");  // worked out by hand from the mixing steps
  // Moments 100 ns apart give different colours.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(random_color(moment + nanoseconds{100 * i}));
  // One coincidence among the twenty colours is tolerated.
  EXPECT_GE(seen.size(), 19u);
  // Before 1970 there is one colour.
  EXPECT_EQ(random_color(system_clock::time_point{seconds{-5}}), "#a87bcd");
  EXPECT_EQ(random_color(system_clock::time_point{seconds{-99}}), "#a87bcd");
}

}  // namespace
}  // namespace kestrova
