#pragma once
// What the `appearance.mode` setting asks for.

#include <cstdint>
#include <string_view>

namespace kestrova {

enum class AppearanceMode : std::uint8_t {
  kFollowSystem = 0,
  kLight = 1,
  kDark = 2,
};

// "light" and "dark" select that mode; any other text follows the desktop's setting.
[[nodiscard]] constexpr AppearanceMode parse_appearance_mode(std::string_view mode) {
  if (mode == "light") return AppearanceMode::kLight;
  if (mode == "dark") return AppearanceMode::kDark;
  return AppearanceMode::kFollowSystem;
}

}  // namespace kestrova
