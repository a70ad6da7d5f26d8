#pragma once
// The application's icon outlines: 24 x 24 stroke drawings as SVG path data, in a fixed order. Generated
// (scripts/generate-icons.py) from the lucide-static icon set, ISC licence.

#include <array>
#include <string_view>

namespace kestrova {

struct IconOutline {
  std::string_view name;  // "app_window", "chevron_down", ...
  std::string_view path;  // SVG path data
};

extern const std::array<IconOutline, 104> kIconOutlines;

}  // namespace kestrova
