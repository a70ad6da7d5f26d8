#pragma once
// Colour texts of annotations ("#FF3B30", "rgba(0, 0, 0, 0.75)") as they are parsed where a mark is drawn.
// Stricter than the theme's `parse_color`: a text that does not parse is reported, and each drawing site
// picks its own default. Pure functions, any thread.

#include <optional>
#include <string_view>

#include "app/theme/color.h"

namespace kestrova {

// "transparent", "none", "black", "white" (case-sensitive); "#" with 3, 4, 6 or 8 hexadecimal digits;
// "rgb(...)"/"rgba(...)" with pieces split at "," and "/" (channels 0..255 or percentages, alpha 0..1 or a
// percentage). Channels are whole bytes / 255; straight alpha.
[[nodiscard]] std::optional<Rgba> parse_color_text(std::string_view text);

// `parse_color_text`, or `fallback` when the text does not parse.
[[nodiscard]] Rgba parse_color_or(std::string_view text, Rgba fallback);

// The colour with alpha × factor, clamped to 0..1; a non-finite product gives alpha 0.
[[nodiscard]] Rgba scale_color_alpha(Rgba color, float factor);

}  // namespace kestrova
