#pragma once

#include <filesystem>
#include <optional>

namespace kestrova::platform {

// The user's profile folder: $HOME when set and not empty, else the password database's entry.
[[nodiscard]] std::optional<std::filesystem::path> user_home_dir();

// An XDG base folder: the variable `variable` when it holds an absolute path, else `fallback` (".config",
// ".cache") inside the home folder; none without either.
[[nodiscard]] std::optional<std::filesystem::path> xdg_base_dir(const char* variable, const char* fallback);

}  // namespace kestrova::platform
