/*
 * Builds what the editor starts from out of a recording's path, then adjusts that state once the
 * loaded video's length and sound are known. Opening clears leftovers of ended processes, reads
 * the state, takes the music session and the editor lock, and adds audio rows as if the video had
 * sound. Reconciling comes later: it repairs length, clips and camera ranges through
 * load_camera_data, adds missing rows and tells the window whether to save and redraw. Both stages
 * use add_audio_rows, which skips a source that already has a track, so a second run adds no
 * duplicates.
 */
#include "app/video/project_load.h"

#include <charconv>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "app/video/auto_zoom.h"
#include "app/video/export_rules.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "platform/fs/file_status.h"
#include "platform/ipc/file_lock.h"
#include "platform/process/process_alive.h"

namespace kestrova {

bool add_audio_rows(VideoEditorState& state, const ProjectAudioSources& audio, bool force_system) {
  double length = state.source_duration.value_or(0);
  // Without a stored length the latest clip end stands in: clips ending at 12 and 31 give rows 31
  // seconds long.
  if (!state.source_duration) {
    for (const Segment& clip : state.segments) length = std::max(length, clip.original_end);
  }
  // The negated test also turns away NaN, which `length <= 0` would let through.
  if (!(length > 0)) return false;
  struct Row {
    std::string_view id, source, name;
    bool candidate;
  };
  // The array order is the lane order. A system sound that lies in the video's own track is a
  // candidate only when the caller forces it, because the caller alone knows whether that track
  // exists.
  const std::array<Row, 2> rows = {{
      {kSystemAudioRowId, "system", audio.system_audio_in_video ? "Audio" : "System Audio",
       audio.system_audio && (force_system || !audio.system_audio_in_video)},
      {kMicAudioRowId, "mic", "Microphone", audio.microphone.has_value()},
  }};
  std::size_t inserted = 0;
  for (const Row& row : rows) {
    // The match is on `source`, not on id or name, so a row that was renamed still counts as
    // present.
    if (!row.candidate || std::ranges::any_of(state.music_tracks,
                                              [&](const MusicTrack& t) { return t.source == row.source; })) {
      continue;
    }
    MusicTrack track;
    track.id = track.group_id = std::string(row.id);
    track.name = std::string(row.name);
    track.source = std::string(row.source);
    track.volume = 1.0;
    track.enabled = true;
    track.start_time = 0;
    track.end_time = track.original_duration = length;
    // New rows go to the front in array order: a lane [A] becomes [system, mic, A]. The index
    // counts rows added in this call, so when the system row was already there the microphone row
    // goes in at 0, before it.
    const auto at = std::min(state.music_tracks.size(), inserted);
    state.music_tracks.insert(state.music_tracks.begin() + static_cast<std::ptrdiff_t>(at), std::move(track));
    ++inserted;
  }
  return inserted > 0;
}

std::optional<LoadedStateEffects> reconcile_loaded_state(VideoEditorState& state,
                                                         const std::filesystem::path& recording,
                                                         const ProjectAudioSources& audio,
                                                         const LoadedVideoFacts& facts) {
  // Read before load_camera_data, which fills in a missing length and would hide that there was
  // none.
  const bool had_length = state.source_duration.has_value();
  // The work is done on a copy that replaces `state` only on success, so a refused load leaves the
  // caller's state whole.
  VideoEditorState reconciled = state;
  const std::optional<StateReconciliation> changed =
      load_camera_data(recording, reconciled, facts.duration,
                       facts.camera_segments_edited ? DeriveCameraSegments::No : DeriveCameraSegments::Yes);
  if (!changed) return std::nullopt;
  state = std::move(reconciled);
  const bool length_changed = changed->source_duration_changed;
  const bool clips_changed = changed->segments_changed;
  const bool cut = changed->camera_segments_changed;
  const bool saved = facts.state_file_exists;
  LoadedStateEffects effects;
  // The stored length was missing or unusable. Rows added now ask for a save unless a state file
  // exists and either held some length or had its clips changed. The system row is forced only if
  // the video turned out to have sound.
  if (length_changed) {
    const bool added = add_audio_rows(state, audio, facts.has_sound);
    effects.autosave = added && !(saved && (had_length || clips_changed));
    // With a silent video and an unchanged length no rows are added here, so there is nothing to
    // save, and only changed clips or camera segments need a redraw.
    effects.refresh = true;
  } else if (!facts.has_sound) {
    effects.refresh = clips_changed || cut;
  } else {
    const bool added = add_audio_rows(state, audio, true);
    if (clips_changed) {
      effects.autosave = added && !saved;
      effects.refresh = true;
    } else {
      effects.autosave = added && (!saved || !had_length);
      effects.refresh = added || cut;
    }
  }
  return effects;
}

namespace {

// The process id in "{pid}{rest}" when `rest` follows the digits; none otherwise.
std::optional<std::uint32_t> leading_pid(std::string_view text, std::string_view rest) {
  // Parsing into an unsigned type rejects a minus sign, and a number above 32 bits is an error, so
  // neither can name a wrong process. With `rest` "." the text "812.3.tmp" gives 812, while "812x"
  // gives none.
  std::uint32_t pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc() || end == text.data() ||
      !std::string_view(end, text.data() + text.size()).starts_with(rest))
    return std::nullopt;
  return pid;
}

// The writer's process of a left file or folder of `folder`, when its name is one of ours.
std::optional<std::uint32_t> staging_owner(std::string_view name, platform::FileKind kind) {
  // The kind is tested with the name: a plain file that carries the export prefix has no owner
  // here and stays.
  if (kind == platform::FileKind::Directory && name.starts_with(kExportStagingPrefix))
    return leading_pid(name.substr(kExportStagingPrefix.size()), "-");
  if (kind != platform::FileKind::Regular || !name.ends_with(".tmp")) return std::nullopt;
  // Each prefix ends with a dot, so the process id begins right after it; "state.json" itself does
  // not match.
  for (std::string_view record : {"state.json.", "subtitle.json.", "cursor.json."}) {
    if (name.starts_with(record)) return leading_pid(name.substr(record.size()), ".");
  }
  return std::nullopt;
}

}  // namespace

void clear_left_staging(const std::filesystem::path& folder) {
  for (const std::string& name : platform::list_folder(folder).names) {
    const std::filesystem::path path = folder / name;
    // The entry itself is examined, not what a link points to, so a link to a folder does not pass
    // as a staging folder.
    auto status = platform::file_status(path, platform::LinkMode::NoFollow);
    if (!status) continue;
    const std::optional<std::uint32_t> owner = staging_owner(name, status->kind);
    // Names without an owner are the user's files and stay. This process counts as alive, so its
    // own unfinished writes are kept too.
    if (!owner || platform::process_is_alive(*owner)) continue;
    // A leftover that cannot be removed must not stop the project from opening; the next open
    // tries again.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

std::expected<OpenedVideoProject, std::string> load_video_editor_project(
    const std::optional<std::filesystem::path>& path, bool auto_zoom, std::int64_t now_ms) {
  OpenedVideoProject opened;
  if (!path) {
    opened.state.export_settings.normalize();
    return opened;
  }
  // The video is decoded in the background, where a FIFO would hold a thread and a device never end.
  const std::filesystem::path video = screen_video_path(*path);
  // Links are followed, so a link to a FIFO is refused as well. A failed status lookup is not
  // refused here.
  if (auto status = platform::file_status(video, platform::LinkMode::Follow);
      status && status->kind == platform::FileKind::Other)
    return std::unexpected(fmt::format("{} is not a regular file", video.string()));
  if (std::optional<std::filesystem::path> folder = find_project_folder(*path)) clear_left_staging(*folder);
  clear_left_staging(default_export_path(*path, "mp4").parent_path());
  std::error_code error;
  // A state file that exists but does not parse still counts here, so such a project opens with
  // the default state and without planned zooms.
  opened.had_state_file = std::filesystem::exists(project_sidecar_path(*path, "state.json"), error);
  LoadedEditorState loaded = load_editor_state(*path);
  // Opened with the default state, the first autosave would replace the file the user still has.
  if (loaded.refused)
    return std::unexpected(fmt::format("The editor state could not be read: {}", *loaded.refused));
  if (std::optional<std::filesystem::path> folder = find_project_folder(*path)) {
    // Registering comes before collecting, since the collection is handed this session's file.
    auto session = register_music_session(*folder);
    if (!session) return std::unexpected(music_session_refusal(*folder, session.error()));
    collect_unreferenced_music(*folder, session->session_file);
    opened.music_session = std::move(*session);
    // A folder that cannot hold the lock file (read-only) is opened as before: it cannot be saved over.
    if (auto lock = platform::try_lock_file(*folder / kEditorLockName))
      opened.editor_lock = std::make_shared<platform::UniqueFd>(std::move(*lock));
    else if (lock.error().kind == platform::FileLockError::HeldElsewhere)
      opened.edited_elsewhere = true;
  }
  opened.state = std::move(loaded.state);
  opened.camera_segments_edited = loaded.camera_segments_stored;
  // Zooms are planned only when no state file was there, so saved edits are not overwritten by a
  // new plan.
  if (!opened.had_state_file && auto_zoom) {
    if (std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*path)))
      apply_auto_zoom(opened.state, *cursor, now_ms);
  }
  opened.state.export_settings.normalize();
  // The video's sound is not known yet: its row is added now and left silent if it turns out to have none.
  add_audio_rows(opened.state, locate_project_audio(*path), true);
  opened.display_name = project_display_name(*path);
  return opened;
}

VideoEditorState reset_editor_state(const VideoEditorState& current, const std::optional<CursorData>& cursor,
                                    std::int64_t now_ms) {
  // Starts from the member defaults and takes over two fields of `current`. A stored length of 0
  // is kept but gets no clip, and the zoom is planned last, when length and clips are set.
  VideoEditorState state;
  state.source_duration = current.source_duration;
  state.recording_type = current.recording_type;
  if (state.source_duration && *state.source_duration > 0)
    state.segments = {Segment::full(*state.source_duration)};
  if (cursor) apply_auto_zoom(state, *cursor, now_ms);
  return state;
}

}  // namespace kestrova
