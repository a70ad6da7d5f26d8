#pragma once
// The recording project folder ("<name>.kestrova"): which path names which file of a project, and the
// readers of its recording-data files. A plain video opened on its own keeps the same files beside it,
// named after it (demo.mov -> demo.cursor.json).
//
// The path rules are pure functions of the text (nothing on disk is consulted). The readers read the file
// again on every call, take no lock and may run on any thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/video/project/recording_data.h"

namespace kestrova {

// The most a project's JSON record (state, pointer track, keys, camera, transcript) or an imported
// subtitle file may hold. Parsing takes several times the text's size, and a bigger file than any
// recording writes is a mistake or a trap rather than data.
inline constexpr std::uint64_t kMaxProjectRecordBytes = std::uint64_t{64} << 20;

// Whether the path's text ends with ".kestrova" (exactly, case-sensitive).
[[nodiscard]] bool is_project_folder_name(const std::filesystem::path& path);
// The path itself when it is a project folder, else its parent when that is one, else nullopt.
[[nodiscard]] std::optional<std::filesystem::path> find_project_folder(const std::filesystem::path& path);
// The entry `name` of the project folder; without one, the path with its last extension replaced by
// `name` less its leading dots.
[[nodiscard]] std::filesystem::path project_sidecar_path(const std::filesystem::path& path,
                                                         std::string_view name);
[[nodiscard]] std::filesystem::path mic_audio_path(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path system_audio_path(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path camera_video_path(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path cursor_data_path(const std::filesystem::path& path);
[[nodiscard]] std::filesystem::path subtitle_data_path(const std::filesystem::path& path);
// The recordings folder: `recordings_path` when it names a folder, else the Videos folder's "Kestrova"
// (`videos` empty: "./Kestrova").
[[nodiscard]] std::filesystem::path recordings_folder(const std::string& recordings_path,
                                                      const std::filesystem::path& videos);

// "recording.mov" of the project folder, else the path itself.
[[nodiscard]] std::filesystem::path screen_video_path(const std::filesystem::path& path);
// "music" of the project folder; nullopt without one.
[[nodiscard]] std::optional<std::filesystem::path> music_folder_path(const std::filesystem::path& path);

// The sidecar file's record. nullopt when the file is missing (silently), is refused (not a regular file,
// larger than `kMaxProjectRecordBytes`, unreadable: one line "[video] could not read {path}: {error}") or
// does not parse (one line "[video] failed to parse {path}: {error}"), on standard error. Never blocks on
// a FIFO or a device.
[[nodiscard]] std::optional<CursorData> load_cursor_data(const std::filesystem::path& path);
[[nodiscard]] std::optional<KeyboardData> load_keyboard_data(const std::filesystem::path& path);
[[nodiscard]] std::optional<SubtitleData> load_subtitle_data(const std::filesystem::path& path);

}  // namespace kestrova
