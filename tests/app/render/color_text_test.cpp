/*
 * Checks the text-to-colour parser and its two companions. Each table row is parsed, its channels
 * are brought from 0..1 floats to bytes, and the optional result is compared as a whole, so
 * refused text and a fully transparent colour stay apart. Fallback and alpha scaling are then
 * tested on the floats themselves, with exact equality.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "app/render/color_text.h"

namespace kestrova {
namespace {

struct Bytes {
  int r, g, b, a;
  friend bool operator==(const Bytes&, const Bytes&) = default;
};

std::optional<Bytes> bytes_of(std::string_view text) {
  auto c = parse_color_text(text);
  if (!c) return std::nullopt;
  // Rounds to the nearest byte, halves away from zero: 50% gives 0.5 * 255 = 127.5 and so 128,
  // while an alpha of 0.75 gives 191.25 and so 191.
  auto byte = [](float v) { return static_cast<int>(std::lround(v * 255.0f)); };
  return Bytes{byte(c->r), byte(c->g), byte(c->b), byte(c->a)};
}

TEST(ColorText, ParsesAsTheTableSays) {
  struct Case {
    const char* text;
    // nullopt means the text must be refused; "none" is accepted and expects four zeros instead.
    std::optional<Bytes> bytes;
  };
  const Case cases[] = {
      {"  #FFF\t", Bytes{255, 255, 255, 255}},
      {"#ff000080", Bytes{255, 0, 0, 128}},
      {"#1234", Bytes{0x11, 0x22, 0x33, 0x44}},
      {"#FF3B30", Bytes{255, 59, 48, 255}},
      {"#12345", std::nullopt},
      {"#ggg", std::nullopt},
      {"#", std::nullopt},
      {"rgba(0, 0, 0, 0.75)", Bytes{0, 0, 0, 191}},
      {"rgb(100%, 50%, 0%)", Bytes{255, 128, 0, 255}},
      {"rgb(300, -5, 12.4)", Bytes{255, 0, 12, 255}},
      {"rgb(1 2 3)", std::nullopt},
      {"rgb(1,,2,3)", Bytes{1, 2, 3, 255}},
      {"rgb(10 , 20 / 30 / 50%)", Bytes{10, 20, 30, 128}},
      {"rgba(1, 2, 3, 0.5, junk)", Bytes{1, 2, 3, 128}},
      {"rgb(INF, nan, Infinity)", Bytes{255, 0, 255, 255}},
      {"rgb(-inf, NaN, 1e2)", Bytes{0, 0, 100, 255}},
      {"rgba(1, 2, 3, NAN)", Bytes{1, 2, 3, 0}},
      {"rgb(1, 2, x)", std::nullopt},
      {"rgb(1, 2, 0x10)", std::nullopt},
      {"rgb(1, 2, 3", std::nullopt},
      {"rgb)1, 2, 3(", std::nullopt},
      {"rgb(1, 2, 3, x)", std::nullopt},
      {"white", Bytes{255, 255, 255, 255}},
      {"black", Bytes{0, 0, 0, 255}},
      {"none", Bytes{0, 0, 0, 0}},
      {"transparent", Bytes{0, 0, 0, 0}},
      {"Black", std::nullopt},
      {"red", std::nullopt},
      {"hsl(0, 100%, 50%)", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(bytes_of(c.text), c.bytes);
  }
}

TEST(ColorText, DefaultsAndAlphaScaling) {
  Rgba fallback{0.1f, 0.2f, 0.3f, 0.4f};
  EXPECT_EQ(parse_color_or("nope", fallback), fallback);
  EXPECT_EQ(parse_color_or("black", fallback), (Rgba{0, 0, 0, 1}));
  EXPECT_EQ(scale_color_alpha(Rgba{1, 0.5f, 0, 0.5f}, 0.5f), (Rgba{1, 0.5f, 0, 0.25f}));
  // 0.8 * 4 = 3.2 is held to 1; the next line's -0.8 is held to 0.
  EXPECT_EQ(scale_color_alpha(Rgba{1, 1, 1, 0.8f}, 4), (Rgba{1, 1, 1, 1}));
  EXPECT_EQ(scale_color_alpha(Rgba{1, 1, 1, 0.8f}, -1), (Rgba{1, 1, 1, 0}));
  EXPECT_EQ(scale_color_alpha(Rgba{1, 1, 1, 0.8f}, NAN), (Rgba{1, 1, 1, 0}));
  // Zero times infinity is NaN in IEEE arithmetic, yet the alpha expected here is plain 0.
  EXPECT_EQ(scale_color_alpha(Rgba{1, 1, 1, 0}, INFINITY), (Rgba{1, 1, 1, 0}));
}

}  // namespace
}  // namespace kestrova
