#pragma once
// Renaming a recording project: its ".kestrova" folder gets the new name on disk, and the paths that
// pointed into the old folder follow. The file-system step and the path arithmetic; the window carries the
// result into its state, the history and the music session.
//
// Any thread (the window calls it on the UI thread).

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// The name as a folder name: each of " * / : < > ? \ | becomes "-", then surrounding white space goes.
[[nodiscard]] std::string clean_project_name(std::string_view name);

struct ProjectRename {
  std::filesystem::path old_folder, new_folder;
  std::filesystem::path new_path;  // the project path moved into the new folder
};

// Renames the project folder of `project_path` to "{clean name}.kestrova" beside it. Errors: "not a
// recording project", "invalid project name", "project has no parent", "a project with this name already
// exists", or the system's text. The same name renames nothing and succeeds.
[[nodiscard]] std::expected<ProjectRename, std::string> rename_project_folder(
    const std::filesystem::path& project_path, std::string_view new_name);

// A path text that lies inside `old_folder` (the folder itself or below it, whole components only), moved
// to `new_folder`; none when it does not lie there.
[[nodiscard]] std::optional<std::string> moved_path_text(std::string_view text,
                                                         const std::filesystem::path& old_folder,
                                                         const std::filesystem::path& new_folder);

}  // namespace kestrova
