#pragma once
// The HSL form of colours and its conversions (8-bit quantising is `quantize_color_to_hsla`, theme_kit.h).
// Hue is a fraction of a turn (0..1); all arithmetic is single precision. Pure functions, any thread.

#include "app/theme/color.h"

namespace kestrova {

struct Hsla {
  float h = 0, s = 0, l = 0, a = 1;
  friend bool operator==(const Hsla&, const Hsla&) = default;
};

// The standard HSL model; alpha is carried over. A grey has hue 0 and saturation 0.
[[nodiscard]] Hsla rgba_to_hsla(Rgba color);

// Back to red, green and blue, each clamped to 0..1. Hue 1 is hue 0; a hue that is not a number is 0.
[[nodiscard]] Rgba hsla_to_rgba(Hsla color);

// Alpha times `factor`, clamped to 0..1; a result that is not a number becomes 0.
[[nodiscard]] Hsla scale_color_alpha(Hsla color, float factor);

}  // namespace kestrova
