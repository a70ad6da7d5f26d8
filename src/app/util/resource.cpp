/*
 * Finds a shipped file by trying candidate paths in a fixed order and returning the first that is
 * a regular file. The public lookups feed the executable's path and the source root into
 * `resolve_resource_from`, which builds its candidates with `join_relative_components`.
 */
#include "app/util/resource.h"

#include <system_error>

#include "platform/process/executable_path.h"

namespace kestrova {
namespace {

bool is_file(const std::filesystem::path& path) {
  // With the error code, a path that is missing or cannot be read gives false instead of an
  // exception.
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

}  // namespace

std::filesystem::path join_relative_components(const std::filesystem::path& base,
                                               const std::filesystem::path& relative) {
  std::filesystem::path joined = base;
  for (const auto& component : relative.relative_path()) {
    // "/../icons/./a.svg" on base "/opt/k" gives "/opt/k/icons/a.svg". A trailing slash yields the
    // empty component.
    if (component.empty() || component == "." || component == "..") continue;
    joined /= component;
  }
  return joined;
}

std::optional<std::filesystem::path> resolve_resource_from(
    const std::optional<std::filesystem::path>& executable, const std::filesystem::path& source_root,
    const std::filesystem::path& relative, std::string_view dev_subfolder) {
  if (executable) {
    std::filesystem::path dir = executable->parent_path();
    if (auto beside = join_relative_components(dir, relative); is_file(beside)) return beside;
    // For /w/bin/app this tries /w/bin, /w and /, each with the sub-folder.
    for (std::filesystem::path up = dir;; up = up.parent_path()) {
      auto candidate = join_relative_components(join_relative_components(up, dev_subfolder), relative);
      if (is_file(candidate)) return candidate;
      // Tested after the candidate, so the root is tried too; the root is its own parent, which
      // ends the loop.
      if (up == up.parent_path() || up.empty()) break;
    }
  }
  if (!source_root.empty()) {
    auto candidate = join_relative_components(join_relative_components(source_root, dev_subfolder), relative);
    if (is_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_resource(const std::filesystem::path& relative,
                                                      std::string_view dev_subfolder) {
  auto executable = platform::executable_path();
  // An unknown executable path is no failure: the source tree is still searched.
  return resolve_resource_from(executable ? std::optional(*executable) : std::nullopt, KESTROVA_SOURCE_DIR,
                               relative, dev_subfolder);
}

std::optional<std::filesystem::path> find_app_resource(std::string_view base, std::string_view name) {
  return resolve_resource(join_relative_components(base, name), "resources");
}

}  // namespace kestrova
