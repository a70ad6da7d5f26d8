/*
 * Turns a path into the paths of a project's files and loads the recording-data records from them.
 * Every rule rests on `find_project_folder`: inside a project the entry has a fixed name,
 * otherwise it is derived from the video's own name. The loaders share `load_sidecar`, which finds
 * the file, reads it under the size limit and passes the bytes to the record's parser.
 */
#include "app/video/project/project_folder.h"

#include <cstdio>

#include <fmt/format.h>

#include "common/text/utf8.h"
#include "platform/fs/read_regular_file.h"

namespace kestrova {
namespace {

constexpr std::string_view kProjectExtension = ".kestrova";

// Reduces both kinds of failure to nullopt, so callers cannot tell a missing record from a broken
// one; only standard error shows the difference.
template <class T>
std::optional<T> load_sidecar(const std::filesystem::path& path, std::string_view name,
                              std::expected<T, std::string> (*deserialize)(std::string_view)) {
  const std::filesystem::path file = project_sidecar_path(path, name);
  auto bytes = platform::read_regular_file(file, kMaxProjectRecordBytes);
  if (!bytes) {
    // A recording need not have every sidecar, so a missing file is not reported.
    if (bytes.error().kind != platform::IoErrorKind::NotFound)
      fmt::print(stderr, "[video] could not read {}: {}\n", file.string(), bytes.error().message);
    return std::nullopt;
  }
  auto record = deserialize(*bytes);
  if (!record) {
    fmt::print(stderr, "[video] failed to parse {}: {}\n", file.string(), record.error());
    return std::nullopt;
  }
  return std::move(*record);
}

}  // namespace

bool is_project_folder_name(const std::filesystem::path& path) {
  // The text must end with the extension itself: "a.kestrova/" with its trailing slash does not
  // match here, but `find_project_folder` still finds "a.kestrova" as its parent.
  return replace_invalid_utf8(path.native()).ends_with(kProjectExtension);
}

std::optional<std::filesystem::path> find_project_folder(const std::filesystem::path& path) {
  if (is_project_folder_name(path)) return path;
  // Looks one level up only, so "a.kestrova/music/x.mp3" has no project folder. A bare root is its
  // own parent, hence the check for something below it.
  if (path.has_relative_path() && is_project_folder_name(path.parent_path())) return path.parent_path();
  return std::nullopt;
}

std::filesystem::path project_sidecar_path(const std::filesystem::path& path, std::string_view name) {
  if (auto folder = find_project_folder(path)) return *folder / name;
  // `replace_extension` puts in the dot itself, so leading dots are dropped first. "demo.mov" with
  // "mic.m4a" gives "demo.mic.m4a"; a name of nothing but dots leaves an empty extension, which
  // just removes the old one.
  const std::size_t dots = name.find_first_not_of('.');
  std::filesystem::path out = path;
  out.replace_extension(name.substr(dots == std::string_view::npos ? name.size() : dots));
  return out;
}

std::filesystem::path mic_audio_path(const std::filesystem::path& path) {
  return project_sidecar_path(path, "mic.m4a");
}
std::filesystem::path system_audio_path(const std::filesystem::path& path) {
  return project_sidecar_path(path, "system.m4a");
}
std::filesystem::path camera_video_path(const std::filesystem::path& path) {
  return project_sidecar_path(path, "camera.mov");
}
std::filesystem::path cursor_data_path(const std::filesystem::path& path) {
  return project_sidecar_path(path, "cursor.json");
}
std::filesystem::path subtitle_data_path(const std::filesystem::path& path) {
  return project_sidecar_path(path, "subtitle.json");
}

std::filesystem::path recordings_folder(const std::string& recordings_path,
                                        const std::filesystem::path& videos) {
  std::error_code ec;
  // The `error_code` form does not throw; a path that cannot be queried falls through to the
  // default folder.
  if (!recordings_path.empty() && std::filesystem::is_directory(recordings_path, ec)) return recordings_path;
  return (videos.empty() ? std::filesystem::path(".") : videos) / "Kestrova";
}

std::filesystem::path screen_video_path(const std::filesystem::path& path) {
  // Any direct entry of the project leads to the same video: "a.kestrova/mic.m4a" gives
  // "a.kestrova/recording.mov".
  if (auto folder = find_project_folder(path)) return *folder / "recording.mov";
  return path;
}

std::optional<std::filesystem::path> music_folder_path(const std::filesystem::path& path) {
  if (auto folder = find_project_folder(path)) return *folder / "music";
  return std::nullopt;
}

std::optional<CursorData> load_cursor_data(const std::filesystem::path& path) {
  return load_sidecar<CursorData>(path, "cursor.json", &deserialize_cursor_data);
}

std::optional<KeyboardData> load_keyboard_data(const std::filesystem::path& path) {
  return load_sidecar<KeyboardData>(path, "keys.json", &deserialize_keyboard_data);
}

std::optional<SubtitleData> load_subtitle_data(const std::filesystem::path& path) {
  return load_sidecar<SubtitleData>(path, "subtitle.json", &deserialize_subtitle_data);
}

}  // namespace kestrova
