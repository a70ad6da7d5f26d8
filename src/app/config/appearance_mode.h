#pragma once
// What the `appearance.mode` setting asks for.

#include <cstdint>
#include <string_view>

namespace kestrova {

enum class AppearanceMode : std::uint8_t {
  FollowSystem = 0,
  Light = 1,
  Dark = 2,
};

// "light" and "dark" select that mode; any other text follows the desktop's setting.
[[nodiscard]] constexpr AppearanceMode parse_appearance_mode(std::string_view mode) {
  if (mode == "light") return AppearanceMode::Light;
  if (mode == "dark") return AppearanceMode::Dark;
  return AppearanceMode::FollowSystem;
}

}  // namespace kestrova
