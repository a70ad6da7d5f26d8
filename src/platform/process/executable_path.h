#pragma once
// The paths of running executables.

#include <cstdint>
#include <expected>
#include <filesystem>

namespace kestrova::platform {

// Read from /proc/self/exe; gives errno when it cannot be read.
[[nodiscard]] std::expected<std::filesystem::path, int> executable_path();

// The executable that process `pid` runs (/proc/<pid>/exe), without the " (deleted)" mark of a file
// replaced since; errno when the process does not exist or belongs to a user we may not examine.
[[nodiscard]] std::expected<std::filesystem::path, int> process_executable_path(std::uint32_t pid);

[[nodiscard]] std::uint32_t current_process_id();

}  // namespace kestrova::platform
