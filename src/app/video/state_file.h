#pragma once
// A project's editor state on disk ("state.json" of the project folder, or "<video>.state.json" beside a
// plain video), the reconciliation of a state with the real length of its video (which also turns the
// camera's visible ranges of "camera.json" into camera segments), the camera visibility test and the
// name a recording is shown under.
//
// No state between calls and no locks: each call works on what the caller hands over. Blocking file work:
// not on a UI thread. Log lines go to standard error with the "[video-editor]" tag.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

struct LoadedEditorState {
  VideoEditorState state;
  // The file's top level held "cameraSegments" (an empty list counts) and the state was read from it.
  bool camera_segments_stored = false;
  // Set when a file is there but was not read (not a regular file, larger than `kMaxProjectRecordBytes`,
  // no access): why. The state is then the default one, and saving it would replace what the file holds.
  std::optional<std::string> refused;
};

// Never fails and never blocks on a FIFO or a device: a missing file gives the default state silently, one
// that cannot be read gives it with `refused` set; one that does not parse or
// read as a state gives the default state, one log line "[video-editor] failed to parse {path}: {error}",
// and first a copy of the file beside it ("state.corrupt-{ms}.json"), since the editor's next save
// replaces it.
[[nodiscard]] LoadedEditorState load_editor_state(const std::filesystem::path& recording_path);

enum class KeepCameraSegments : bool { No, Yes };

// Writes the state file atomically; true when it was written. False without a log line when the project
// folder is gone; with "[video-editor] failed to serialize state: {}" for a state holding a number that
// is not finite (which could never be read back); with "[video-editor] failed to save {path}: {}" when
// the write failed (the previous file stays whole). Without `Yes`, "cameraSegments" is left out and "ui"
// takes its place.
[[nodiscard]] bool save_editor_state(const std::filesystem::path& recording_path,
                                     const VideoEditorState& state, KeepCameraSegments keep);

// The state file's text as `save_editor_state` writes it.
[[nodiscard]] std::expected<std::string, std::string> editor_state_file_text(const VideoEditorState& state,
                                                                             KeepCameraSegments keep);

enum class DeriveCameraSegments : bool { No, Yes };

struct StateReconciliation {
  bool source_duration_changed = false;
  bool segments_changed = false;
  bool camera_segments_changed = false;
};

// Brings `state` in line with a video of `video_length` seconds; nullopt (state untouched) when that
// length is not a finite number above 0. A usable stored "sourceDuration" wins over the length; segments
// outside 0..length are dropped (all dropped: one whole-source segment); camera segments are derived from
// "camera.json" when asked, the state has none and a path is given; then they are cut to the edit.
[[nodiscard]] std::optional<StateReconciliation> load_camera_data(
    const std::optional<std::filesystem::path>& recording_path, VideoEditorState& state, double video_length,
    DeriveCameraSegments derive);

// Whether some camera segment has start <= `u` < end.
[[nodiscard]] bool find_camera_segment(const std::vector<CameraSegment>& segments, double u);
// Whether the camera shows at output time `t`, the first-frame card lasting `first_frame_offset`.
[[nodiscard]] bool camera_segment_at(const VideoEditorState& state, double t, double first_frame_offset);

// The project folder's name without ".kestrova", else the file name without its last extension.
[[nodiscard]] std::string project_display_name(const std::filesystem::path& recording_path);

}  // namespace kestrova
