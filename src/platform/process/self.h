#pragma once
// Facts about the running process.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova::platform {

// The running executable's absolute path (/proc/self/exe), or nothing when it cannot be read.
[[nodiscard]] std::optional<std::filesystem::path> executable_path();

// Names the calling thread as tools show it (ps, gdb); longer names are cut to the 15 bytes the kernel keeps.
void set_current_thread_name(std::string_view name);

}  // namespace kestrova::platform
