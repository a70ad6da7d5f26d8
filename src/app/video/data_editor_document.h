#pragma once
// The documents of the video editor's data editor, where the user writes or repairs a recording's subtitles
// ("subtitle.json") or pointer track ("cursor.json") as JSON: which file each kind edits and the starter
// document offered when there is none. Pure functions but for the clock the caller passes; any thread.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/video/project/recording_data.h"
#include "common/json/json.h"

namespace kestrova {

enum class DataEditorKind : unsigned char { Subtitles, Cursor };

// "subtitle.json" or "cursor.json" in the project folder; beside a plain video, its name with that
// ending (clip.mov -> clip.subtitle.json).
[[nodiscard]] std::filesystem::path data_editor_file_path(DataEditorKind kind,
                                                          const std::filesystem::path& recording_path);

// The value as the editor shows and saves it: two-space indentation, one member or element a line, doubles
// with a fraction ("0.0"). Fails on a number that is not finite or a text that is not UTF-8.
[[nodiscard]] std::expected<std::string, std::string> to_pretty_json_text(const Json& value);

// The starter document: one subtitle from 0 to min(duration, 3) s, or one pointer sample in the middle of a
// `video_size` recording (1920 x 1080 when the size is not known) lasting `duration`, stamped with `now`
// in UTC. Empty text when it cannot be written (a duration that is not finite).
[[nodiscard]] std::string data_editor_template(DataEditorKind kind, std::optional<Size> video_size,
                                               double duration, std::chrono::system_clock::time_point now);

// The example document of the kind, fixed content.
[[nodiscard]] std::string data_editor_example(DataEditorKind kind);

// The text to save for what the user wrote: read as the kind's record and written again in its own pretty
// form. Fails with the message to show: "Invalid subtitle data: {reason}" (also "no segments") or
// "Invalid cursor data: {reason}" (also "no events").
[[nodiscard]] std::expected<std::string, std::string> data_editor_saved_text(DataEditorKind kind,
                                                                             std::string_view text);

}  // namespace kestrova
