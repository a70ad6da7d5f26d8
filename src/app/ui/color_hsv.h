#pragma once
// The colour picker's model: hue, saturation and value, converted from and to colour texts ("#rrggbb",
// lower case), and the random colour of its shuffle button. Pure functions, any thread, 32-bit floats.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

struct Hsv {
  float hue = 0;         // degrees, 0 .. 360
  float saturation = 0;  // 0 .. 1
  float value = 0;       // 0 .. 1
  friend bool operator==(const Hsv&, const Hsv&) = default;
};

// Parses with the theme's colour parser (alpha is dropped). A grey has hue 0 and saturation 0; black has
// value 0 too.
[[nodiscard]] Hsv rgb_to_hsv(std::string_view color_text);
// "#rrggbb"; hue 360 is hue 0, a negative hue wraps around.
[[nodiscard]] std::string hsv_to_rgb(Hsv hsv);

// Whether the text is a colour the picker accepts (what the hex field takes while the user types): after
// trimming, "#" with six or eight hexadecimal digits, an "rgb(...)", "rgba(...)" or "oklch(...)" form, or
// white, black, transparent, none.
[[nodiscard]] bool is_color_text(std::string_view text);
// The accepted colour as "#rrggbb", or nothing.
[[nodiscard]] std::optional<std::string> normalized_color_text(std::string_view text);

// The shuffle button's colour for a moment in time: the nanoseconds since 1970 (truncated to 100 ns)
// mixed by SplitMix64's finaliser; every moment before 1970 gives the same colour.
[[nodiscard]] std::string random_color(std::chrono::system_clock::time_point now);

}  // namespace kestrova
