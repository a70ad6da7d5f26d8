#pragma once
// Colour texts and Oklab arithmetic. Every colour the application reads from text goes through `parse_color`,
// which never fails: text it cannot read is opaque black. Pure functions, any thread, single precision.

#include <string_view>

namespace kestrova {

// Straight (not premultiplied) sRGB, each channel 0..1 after any operation here.
struct Rgba {
  float r = 0, g = 0, b = 0, a = 1;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct Oklab {
  float l = 0, a = 0, b = 0, alpha = 1;
};

// "#rrggbb", "#rrggbbaa", "oklch(L C H[/A])", "rgb(...)"/"rgba(...)", "white", "black", "transparent",
// "none".
[[nodiscard]] Rgba parse_color(std::string_view text);
// The hexadecimal notation alone, with or without "#"; any length but 6 or 8 is opaque black, and a pair that
// is not two hexadecimal digits reads as 0 for its channel.
[[nodiscard]] Rgba parse_hex_color(std::string_view text);

[[nodiscard]] Oklab rgba_to_oklab(Rgba color);
// Out-of-gamut colours keep lightness and hue and lose chroma until they fit (or until clipping them moves
// them less than 0.02); lightness at or beyond 0 or 1 gives black or white.
[[nodiscard]] Rgba oklab_to_rgba(Oklab color);

// Mixes in Oklab with premultiplied alpha. Weights are percentages, normalised to add up to 1, so 90 and 2
// mix as 90/92 and 2/92.
[[nodiscard]] Rgba mix_colors(Rgba a, float weight_a, Rgba b, float weight_b);
// p percent of `a`, 100 - p percent of `b`.
[[nodiscard]] Rgba mix_color_ratio(Rgba a, float percent_a, Rgba b);
[[nodiscard]] Rgba mix_color_texts(std::string_view a, float percent_a, std::string_view b);

}  // namespace kestrova
