#pragma once
// The project as the video editor opens it: the state read, the music session registered, the recording's
// own sound as rows of the audio lane, and the state brought in line with the loaded video.
//
// Pure functions, except `load_video_editor_project` (reads the project's files, registers this process
// with its music and collects unreferenced music: not on a UI thread).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/video/music_retention.h"
#include "app/video/project/editor_state.h"
#include "app/video/project/project_audio.h"
#include "app/video/project/recording_data.h"
#include "platform/io/fd.h"

namespace kestrova {

// ---- the recording's own sound as rows of the audio lane ----

inline constexpr std::string_view kSystemAudioRowId = "system-audio";
inline constexpr std::string_view kMicAudioRowId = "mic-audio";

// Inserts the system row ("system-audio", source "system") and the microphone row ("mic-audio", source
// "mic") as music tracks over the whole source, each only when its file exists and no track has its source
// yet; the system row only when `force_system` or its sound is not the video file's own track. Nothing
// without a source length (`sourceDuration`, else the clips' largest `originalEnd`). True when one was added.
bool add_audio_rows(VideoEditorState& state, const ProjectAudioSources& audio, bool force_system);

// What the video's load found, beside the state it is reconciled with.
struct LoadedVideoFacts {
  double duration = 0;  // seconds; 0 when the stream did not say
  bool has_sound = false;
  bool camera_segments_edited = false;  // camera segments are then kept, not derived
  bool state_file_exists = false;       // "state.json" is there now
};
// What the window does after a load changed its state.
struct LoadedStateEffects {
  bool autosave = false;
  bool refresh = false;  // compose again, rebuild the sound, redraw
};
// Brings `state` in line with the loaded video (its length, the clips, the camera's ranges) and adds the
// audio rows it lacks; a state saved with a usable length is not saved again for rows alone. None when the
// video's length is unusable: the state is untouched and camera segments keep their edited flag; otherwise
// they count as edited from now on.
[[nodiscard]] std::optional<LoadedStateEffects> reconcile_loaded_state(VideoEditorState& state,
                                                                       const std::filesystem::path& recording,
                                                                       const ProjectAudioSources& audio,
                                                                       const LoadedVideoFacts& facts);

// ---- the project as opened ----

struct OpenedVideoProject {
  VideoEditorState state;
  bool camera_segments_edited = false;  // "state.json" held "cameraSegments"
  bool had_state_file = false;
  std::string display_name = "Untitled";
  std::optional<MusicSession> music_session;
  // The project folder's editor lock, held while this process edits it (shared: the result is copied
  // between threads).
  std::shared_ptr<platform::UniqueFd> editor_lock;
  bool edited_elsewhere = false;  // another process holds the lock: open read-only
};

// The lock file in a project folder that says a process has its editor open.
inline constexpr std::string_view kEditorLockName = ".kestrova-editor.lock";

// Without a path: the default state. With one: what killed runs left in its folder and its default export
// folder cleared (`clear_left_staging`), its music session (refused with `music_session_refusal`), the
// editor lock (or `edited_elsewhere`), unreferenced music collected, "state.json" or the default state,
// for a new project with `auto_zoom` the planned zoom items (sidebar open on "zoom"), the export settings
// normalised.
[[nodiscard]] std::expected<OpenedVideoProject, std::string> load_video_editor_project(
    const std::optional<std::filesystem::path>& path, bool auto_zoom, std::int64_t now_ms);

// An export writes into a private folder "{prefix}{pid}-XXXXXX" beside its target until it is done.
inline constexpr std::string_view kExportStagingPrefix = ".kestrova-export-";

// Removes from `folder` what a run of a process that has ended left half done: export staging folders
// (real folders, never links) and the temporary files of a project record's atomic write
// ("state.json.{pid}.{n}.tmp", likewise "subtitle.json" and "cursor.json"). Another running copy's are
// kept. Blocking file work.
void clear_left_staging(const std::filesystem::path& folder);

// The state of "Reset to Defaults": the default state keeping `sourceDuration` (one clip over the whole
// source when it is above 0) and `recordingType`, with the zoom planned from `cursor` when given.
[[nodiscard]] VideoEditorState reset_editor_state(const VideoEditorState& current,
                                                  const std::optional<CursorData>& cursor,
                                                  std::int64_t now_ms);

}  // namespace kestrova
