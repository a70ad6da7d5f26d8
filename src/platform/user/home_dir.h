#pragma once

#include <filesystem>
#include <optional>

namespace kestrova::platform {

// The user's profile folder: $HOME when set and not empty, else the password database's entry.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

}  // namespace kestrova::platform
