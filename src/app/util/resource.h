#pragma once
// Files that ship with the application, found both in an installed layout and in a development tree.

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova {

// `base` with the plain name components of `relative` appended: a root, ".", ".." are skipped, so the
// result never leads outside `base`.
[[nodiscard]] std::filesystem::path join_relative_components(const std::filesystem::path& base,
                                                             const std::filesystem::path& relative);

// The first existing regular file of: beside the executable; "<dir>/<dev_subfolder>/<relative>" for each
// directory from the executable's up to the root, nearest first; the source tree's "<dev_subfolder>".
[[nodiscard]] std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative,
                                                                    std::string_view dev_subfolder);

// `resolve_resource` of "<base>/<name>" with the development sub-folder "resources".
[[nodiscard]] std::optional<std::filesystem::path> find_app_resource(std::string_view base,
                                                                     std::string_view name);

// Same search from a given executable path (nothing when unknown) and source tree root (empty to skip it).
[[nodiscard]] std::optional<std::filesystem::path> resolve_resource_from(
    const std::optional<std::filesystem::path>& executable, const std::filesystem::path& source_root,
    const std::filesystem::path& relative, std::string_view dev_subfolder);

}  // namespace kestrova
