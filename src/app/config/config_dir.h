#pragma once
// Where the application keeps its own files.

#include <filesystem>

namespace kestrova {

// KESTROVA_CONFIG_DIR when set and not empty (used unchanged, relative stays relative); otherwise
// "<home>/.config/kestrova", with "." standing in for a home that cannot be found. Computed afresh at
// every call; never creates the directory.
[[nodiscard]] std::filesystem::path config_dir();

}  // namespace kestrova
