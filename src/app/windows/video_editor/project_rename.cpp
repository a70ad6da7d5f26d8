/*
 * Renames a project's folder on disk and works out the paths that result. `rename_project_folder`
 * finds the folder, cleans the wanted name, moves the folder only if its path changes, and returns
 * both folders with the moved project path. Given those two folders, `moved_path_text` rewrites
 * one path text at a time and never touches the disk.
 */
#include "app/windows/video_editor/project_rename.h"

#include <system_error>

#include "app/video/project/project_folder.h"
#include "platform/fs/atomic_file.h"

namespace kestrova {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace

std::string clean_project_name(std::string_view name) {
  std::string cleaned(name);
  for (char& c : cleaned) {
    if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '-';
  }
  return trimmed(cleaned);
}

std::expected<ProjectRename, std::string> rename_project_folder(const std::filesystem::path& project_path,
                                                                std::string_view new_name) {
  const std::optional<std::filesystem::path> folder = find_project_folder(project_path);
  if (!folder) return std::unexpected("not a recording project");
  const std::string name = clean_project_name(new_name);
  if (name.empty()) return std::unexpected("invalid project name");
  // A bare relative folder has an empty parent and a root is its own parent; neither has a place
  // beside it for the new folder.
  if (!folder->has_parent_path() || folder->parent_path() == *folder) {
    return std::unexpected("project has no parent");
  }
  ProjectRename rename{
      .old_folder = *folder, .new_folder = folder->parent_path() / (name + ".kestrova"), .new_path = {}};
  // With an unchanged name the folder itself would occupy the target, so the move is skipped and
  // the call still succeeds.
  if (rename.new_folder != rename.old_folder) {
    // A link, even a dangling one, takes the name as much as a folder does; an empty folder of that name is
    // not replaced either.
    auto moved = platform::move_to_free_name(rename.old_folder, rename.new_folder);
    if (!moved && moved.error().kind == platform::IoErrorKind::AlreadyExists)
      return std::unexpected("a project with this name already exists");
    if (!moved) return std::unexpected(moved.error().message);
  }
  if (project_path == rename.old_folder) {
    rename.new_path = rename.new_folder;
  } else if (project_path.has_filename()) {
    rename.new_path = rename.new_folder / project_path.filename();
  } else {
    rename.new_path = rename.new_folder;
  }
  return rename;
}

std::optional<std::string> moved_path_text(std::string_view text, const std::filesystem::path& old_folder,
                                           const std::filesystem::path& new_folder) {
  const std::string old_text = old_folder.string();
  // An empty folder text would be a prefix of every path.
  if (old_text.empty() || !text.starts_with(old_text)) return std::nullopt;
  const std::string_view rest = text.substr(old_text.size());
  // "/r/Demo.kestrova" must not claim "/r/Demo.kestrova-old/...".
  if (!rest.empty() && rest.front() != '/' && old_text.back() != '/') return std::nullopt;
  return new_folder.string() + std::string(rest);
}

}  // namespace kestrova
