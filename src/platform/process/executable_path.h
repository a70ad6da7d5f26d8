#pragma once
// The path of the running executable.

#include <expected>
#include <filesystem>

namespace kestrova::platform {

// Read from /proc/self/exe; gives errno when it cannot be read.
[[nodiscard]] std::expected<std::filesystem::path, int> executable_path();

}  // namespace kestrova::platform
