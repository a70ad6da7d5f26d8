#pragma once

#include <cstdint>
#include <string_view>

namespace kestrova {

// The appearance setting's mode: follow the system, or a fixed light or dark.
enum class AppearanceMode : std::uint8_t { System = 0, Light = 1, Dark = 2 };

// "light" and "dark"; anything else follows the system.
[[nodiscard]] AppearanceMode parse_appearance_mode(std::string_view text);

}  // namespace kestrova
