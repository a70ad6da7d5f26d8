/*
 * Converts colours between RGB and HSL by the six-sector formulas, passing alpha through, and
 * scales alpha on its own.
 */
#include "app/ui/color_convert.h"

#include <algorithm>
#include <cmath>

namespace kestrova {
Hsla rgba_to_hsla(Rgba c) {
  const float max = std::max({c.r, c.g, c.b});
  const float min = std::min({c.r, c.g, c.b});
  const float l = (max + min) / 2.0f;
  const float d = max - min;
  float s = 0.0f;
  // Black and white are skipped because one of the divisors would be zero there.
  if (l != 0.0f && l != 1.0f) s = l < 0.5f ? d / (2.0f * l) : d / (2.0f - 2.0f * l);
  float h = 0.0f;
  if (d != 0.0f) {
    if (c.r == max) {
      // fmod keeps the sign of its first operand: (1, 0, 0.5) gives -0.5, which is moved up to
      // 5.5, so the hue is about 0.917.
      float sector = std::fmod((c.g - c.b) / d, 6.0f);
      if (sector < 0.0f) sector += 6.0f;
      h = sector / 6.0f;
    } else if (c.g == max) {
      h = ((c.b - c.r) / d + 2.0f) / 6.0f;
    } else {
      h = ((c.r - c.g) / d + 4.0f) / 6.0f;
    }
  }
  return Hsla{h, s, l, c.a};
}

Rgba hsla_to_rgba(Hsla c) {
  const float chroma = (1.0f - std::fabs(2.0f * c.l - 1.0f)) * c.s;
  const float x = chroma * (1.0f - std::fabs(std::fmod(6.0f * c.h, 2.0f) - 1.0f));
  const float m = c.l - chroma / 2.0f;
  const float sector_f = std::floor(6.0f * c.h);
  // The test and the clamp keep the cast to int defined for any hue. Hue 1 gives sector 6, which
  // shares case 0; other values outside 0..5 take the default branch.
  const int sector = std::isnan(sector_f) ? 0 : static_cast<int>(std::clamp(sector_f, -8.0f, 8.0f));
  float r = 0, g = 0, b = 0;
  switch (sector) {
    case 0:
    case 6:
      r = chroma, g = x;
      break;
    case 1:
      r = x, g = chroma;
      break;
    case 2:
      g = chroma, b = x;
      break;
    case 3:
      g = x, b = chroma;
      break;
    case 4:
      r = x, b = chroma;
      break;
    default:
      r = chroma, b = x;
      break;
  }
  return Rgba{std::clamp(r + m, 0.0f, 1.0f), std::clamp(g + m, 0.0f, 1.0f), std::clamp(b + m, 0.0f, 1.0f),
              c.a};
}

Hsla scale_color_alpha(Hsla color, float factor) {
  const float a = color.a * factor;
  color.a = std::isnan(a) ? 0.0f : std::clamp(a, 0.0f, 1.0f);
  return color;
}

}  // namespace kestrova
