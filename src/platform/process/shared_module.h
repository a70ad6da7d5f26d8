#pragma once
// Shared modules of ours, loaded at run time.

#include <expected>
#include <filesystem>
#include <string>

namespace kestrova::platform {

using ModuleMain = int (*)(int* argc, char** argv);

// Loads `module` with every symbol bound at once (a missing library fails here, not halfway through a
// request) and finds `entry` in it. The module stays loaded for the rest of the process. The error is
// the loader's own message.
[[nodiscard]] std::expected<ModuleMain, std::string> load_module_main(const std::filesystem::path& module,
                                                                      const char* entry);

}  // namespace kestrova::platform
