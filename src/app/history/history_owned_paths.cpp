// What a history entry owns on disk and how it is removed; the rules are in history_store.h.
#include <algorithm>
#include <array>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "app/history/history_store.h"
#include "app/history/history_store_internal.h"
#include "app/video/project/project_folder.h"
#include "common/expected.h"
#include "platform/fs/file_status.h"
#include "platform/fs/owned_removal.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

using history_detail::from_error_code;
using history_detail::invalid_data;
using history_detail::log_line;

// Resolves what exists of `path` and appends the missing tail again.
std::expected<fs::path, platform::IoError> normalise_owned_path(fs::path path) {
  std::error_code ec;
  // Anchoring a relative path first gives the loop below an absolute path to climb, so it ends at
  // the root at the latest.
  if (path.is_relative()) {
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(from_error_code(ec, "read the current folder"));
    path = cwd / path;
  }
  // Names that do not exist are collected from the end backwards and put back in reverse. For
  // /a/b/c.mov where only /a exists and links to /d, removed holds c.mov, b and the result is
  // /d/b/c.mov. Two spellings of one location therefore compare equal even after the file is gone.
  std::vector<fs::path> removed;
  for (;;) {
    fs::path canonical = fs::canonical(path, ec);
    if (!ec) {
      for (auto it = removed.rbegin(); it != removed.rend(); ++it) canonical /= *it;
      return canonical;
    }
    // Absence is the one error that allows climbing. With another error, such as a denied folder,
    // the real location is unknown and a guessed path could hide an overlap.
    if (ec != std::errc::no_such_file_or_directory) {
      return std::unexpected(from_error_code(ec, fmt::format("resolve {}", path.string())));
    }
    // A ".." behind a missing folder cannot be worked out from the text, since that folder might
    // have been a link. A path ending in a separator has no name to set aside, and the root has no
    // parent left to try.
    const bool has_parent_step =
        std::any_of(path.begin(), path.end(), [](const fs::path& p) { return p == ".."; });
    if (has_parent_step || !path.has_filename() || path == path.root_path()) {
      return std::unexpected(invalid_data(fmt::format("cannot resolve {}", path.string())));
    }
    removed.push_back(path.filename());
    path = path.parent_path();
  }
}

// Compares whole components, not characters: /v/ab is not inside /v/a. A path counts as inside
// itself.
bool inside(const fs::path& child, const fs::path& parent) {
  auto c = child.begin();
  for (auto p = parent.begin(); p != parent.end(); ++p, ++c) {
    if (c == child.end() || *c != *p) return false;
  }
  return true;
}

// Used in two ways: as names recognised within a project folder, and as the files looked for
// beside a video that has no such folder. A name added here becomes removable in both places.
constexpr std::array<std::string_view, 8> kSidecars = {"system.m4a", "mic.m4a",      "cursor.json",
                                                       "camera.mov", "camera.json",  "keys.json",
                                                       "state.json", "subtitle.json"};

void log_left_in_place(const fs::path& path, std::string_view why) {
  log_line(fmt::format("[history] left {} in place: {}", path.string(), why));
}

// The files of a project folder that the recording and its editor write, beside the sidecars (the lock
// says an editor has the project open).
constexpr std::array<std::string_view, 4> kProjectFiles = {"recording.mov", "temp_transcribe.wav",
                                                           "temp_transcribe.json", ".kestrova-editor.lock"};
// Its folders that only the editor fills: the music it copied in and the bookkeeping of that music.
constexpr std::array<std::string_view, 3> kProjectFolders = {"music", ".kestrova-music-sessions",
                                                             ".kestrova-music-retention"};

bool is_project_file_name(std::string_view name) {
  return std::ranges::find(kProjectFiles, name) != kProjectFiles.end() ||
         std::ranges::find(kSidecars, name) != kSidecars.end();
}

// "{file}.{pid}.{n}.tmp": the atomic writer's temporary file of one of ours, left by a crash.
bool is_writer_temp_name(std::string_view name) {
  if (!name.ends_with(".tmp")) return false;
  // For "state.json.812.3.tmp" the suffix goes first, then the fields "3" and "812", which leaves
  // "state.json" to be looked up among the known names.
  name.remove_suffix(4);
  for (int field = 0; field < 2; ++field) {
    const auto dot = name.rfind('.');
    // The empty field needs its own test, because all_of accepts an empty range.
    if (dot == std::string_view::npos || dot + 1 == name.size()) return false;
    if (!std::ranges::all_of(name.substr(dot + 1), [](char c) { return c >= '0' && c <= '9'; })) return false;
    name = name.substr(0, dot);
  }
  return is_project_file_name(name);
}

// What the recorder and the editor write into a project folder, finished or still in flight.
bool is_owned_project_entry(std::string_view name) {
  if (is_project_file_name(name) || is_writer_temp_name(name)) return true;
  // The daemon's staged, partial and backup files (".{name}.kestrova-staged" and the like), and the
  // input events' journal.
  return name.starts_with('.') &&
         (name.find(".kestrova-staged") != std::string_view::npos ||
          name.find(".kestrova-partial") != std::string_view::npos ||
          name.find(".kestrova-backup") != std::string_view::npos || name == ".input.kestrova-journal");
}

// Something left in place is logged and still counts as success, so one foreign file does not make
// the whole deletion fail.
std::expected<void, platform::IoError> removal_done(
    std::expected<platform::Removal, platform::IoError> removal, const fs::path& path, std::string_view why) {
  if (!removal) return std::unexpected(std::move(removal).error());
  if (*removal == platform::Removal::LeftInPlace) log_left_in_place(path, why);
  return {};
}

// The regular files of one of the editor's folders, then the folder when that emptied it.
std::expected<void, platform::IoError> remove_editor_folder(const platform::OpenFolder& project,
                                                            std::string_view name) {
  // A folder that is already gone is success, which lets a removal that stopped halfway be
  // repeated.
  auto folder = project.open_folder(name);
  if (!folder) {
    if (folder.error().kind == platform::IoErrorKind::NotFound) return {};
    if (folder.error().kind == platform::IoErrorKind::InvalidInput) {
      log_left_in_place(project.path() / name, "it is not a folder the editor made");
      return {};
    }
    return std::unexpected(std::move(folder).error());
  }
  const platform::FolderListing listing = folder->list();
  if (listing.error) return std::unexpected(*listing.error);
  // An entry that stays is not logged here; it keeps the folder from becoming empty, and the step
  // after the loop deals with that.
  for (const std::string& entry : listing.names) {
    auto removed = folder->remove_regular_file(entry);
    if (!removed) return std::unexpected(std::move(removed).error());
  }
  auto removed = project.remove_empty_folder(name);
  return removal_done(std::move(removed), project.path() / name, "it holds more than the editor wrote");
}

// Removes the entries it recognises by name, then the folder if nothing else is in it. Unknown
// files are passed over and keep the folder alive. The first real error stops the work, with
// earlier entries already removed.
std::expected<void, platform::IoError> remove_project_folder(const fs::path& path) {
  auto project = platform::OpenFolder::open(path);
  if (!project) {
    if (project.error().kind == platform::IoErrorKind::NotFound) return {};
    if (project.error().kind == platform::IoErrorKind::InvalidInput) {
      log_left_in_place(path, "it is not a folder the recorder made");
      return {};
    }
    return std::unexpected(std::move(project).error());
  }
  const platform::FolderListing listing = project->list();
  if (listing.error) return std::unexpected(*listing.error);
  for (const std::string& name : listing.names) {
    if (std::ranges::find(kProjectFolders, name) != kProjectFolders.end()) {
      RETURN_IF_ERROR(remove_editor_folder(*project, name));
    } else if (is_owned_project_entry(name)) {
      auto removed = project->remove_regular_file(name);
      RETURN_IF_ERROR(removal_done(std::move(removed), path / name, "it is not a file the recorder wrote"));
    }
  }
  return removal_done(platform::remove_empty_folder(path), path,
                      "it holds files the recording did not write");
}

}  // namespace

// Paths as the entry spells them, without looking at links. A screenshot owns one file, a video in
// a project folder owns that folder, and another video owns itself and eight sidecars, nine paths
// in all, whether or not they exist.
std::vector<OwnedPath> history_detail::raw_owned_paths(const HistoryItem& item) {
  const fs::path original(item.original_path);
  if (item.type == HistoryItemKind::Screenshot) return {{original, false}};
  if (auto folder = find_project_folder(original)) return {{*folder, true}};
  std::vector<OwnedPath> paths{{original, false}};
  for (std::string_view sidecar : kSidecars)
    paths.push_back({project_sidecar_path(original, sidecar), false});
  return paths;
}

bool history_detail::path_exists(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone still counts as existing and gets
  // removed.
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

bool history_detail::overlaps_any(const std::vector<OwnedPath>& mine, const std::vector<OwnedPath>& theirs) {
  return std::ranges::any_of(mine, [&](const OwnedPath& a) {
    return std::ranges::any_of(theirs, [&](const OwnedPath& b) { return owned_paths_overlap(a, b); });
  });
}

// One item that cannot be resolved fails the whole call: a list with a gap would make shared files
// look unowned.
std::expected<std::vector<OwnedPath>, platform::IoError> history_detail::owned_paths_of(
    const std::vector<HistoryItem>& items) {
  std::vector<OwnedPath> all;
  for (const auto& item : items) {
    ASSIGN_OR_RETURN(std::vector<OwnedPath> paths, history_item_owned_paths(item));
    all.insert(all.end(), std::make_move_iterator(paths.begin()), std::make_move_iterator(paths.end()));
  }
  return all;
}

// The form to compare with owned_paths_overlap, which looks at path components only and would miss
// two spellings of one file.
std::expected<std::vector<OwnedPath>, platform::IoError> history_item_owned_paths(const HistoryItem& item) {
  std::vector<OwnedPath> paths = history_detail::raw_owned_paths(item);
  for (auto& owned : paths) {
    auto normalised = normalise_owned_path(owned.path);
    if (!normalised) return std::unexpected(normalised.error());
    owned.path = std::move(*normalised);
  }
  return paths;
}

bool owned_paths_overlap(const OwnedPath& trimmed, const OwnedPath& kept) {
  // Two folders overlap when either contains the other. A folder and a file overlap when the file
  // lies within the folder, as /v/p and /v/p/recording.mov do; two files overlap only when equal.
  if (trimmed.is_folder && kept.is_folder)
    return inside(trimmed.path, kept.path) || inside(kept.path, trimmed.path);
  if (trimmed.is_folder) return inside(kept.path, trimmed.path);
  if (kept.is_folder) return inside(trimmed.path, kept.path);
  return trimmed.path == kept.path;
}

// The removal step a HistoryStore uses when its caller supplies none.
std::expected<void, platform::IoError> remove_owned_path(const OwnedPath& owned) {
  if (owned.is_folder) return remove_project_folder(owned.path);
  return removal_done(platform::remove_regular_file(owned.path), owned.path,
                      "it is not a file the capture wrote");
}

}  // namespace kestrova
