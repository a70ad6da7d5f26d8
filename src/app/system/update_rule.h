#pragma once
// Whether start-up runs the periodic update check: not for a build run from its build tree (a path
// component exactly "target"), unless KESTROVA_DEV_UPDATE_VERSION asks for it.

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova {

// `executable`: none when it cannot be determined (counts as inside "target"). `dev_version`: the
// variable's value, none when unset; it counts when not blank after trimming white space.
[[nodiscard]] bool update_check_allowed(const std::optional<std::filesystem::path>& executable,
                                        const std::optional<std::string>& dev_version);

}  // namespace kestrova
