/*
 * Applies edits to one VideoEditorState and decides what follows: a history entry, a note of music
 * files no longer used, an autosave and the window's hooks. commit_edit compares the state before
 * and after a change, and during a gesture it leaves history and saving to end_gesture. Undo, redo
 * and replacement swap the state and then share after_change. Saving rests on two counters:
 * schedule_autosave raises state_revision_, and a successful write copies the revision it covers
 * to saved_revision_.
 */
#include "app/video/edit_cycle.h"

#include <cmath>
#include <ctime>
#include <set>

#include <fmt/format.h>

#include "app/video/music_retention.h"
#include "app/video/project/project_folder.h"
#include "app/video/state_file.h"
#include "app/video/timeline_map.h"
#include "app/video/timeline_ranges.h"

namespace kestrova {
namespace {

std::string rfc3339_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 print as 2024-05.
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900, utc.tm_mon + 1,
                     utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
}

// Lets a caller leave a hook unset; calling an empty std::function would throw.
void call(const std::function<void()>& hook) {
  if (hook) hook();
}

}  // namespace

// An unknown source duration counts as 0.
double editor_output_duration(const VideoEditorState& state) {
  return state.first_frame_duration() + timeline_duration(state.segments, state.source_duration.value_or(0));
}

EditCycle::EditCycle(VideoEditorState state, std::optional<std::filesystem::path> project_path,
                     bool camera_segments_edited, EditHooks hooks)
    : state_(std::move(state)),
      project_path_(std::move(project_path)),
      camera_segments_edited_(camera_segments_edited),
      hooks_(std::move(hooks)) {}

bool EditCycle::commit_edit(const std::function<void(VideoEditorState&)>& change) {
  VideoEditorState before = state_;
  change(state_);
  const double old_duration = editor_output_duration(before);
  const double new_duration = editor_output_duration(state_);
  // Clamping comes before the comparison with the old state, so what it trims belongs to the same
  // edit and the same undo entry. The negated equality also holds when a duration is NaN.
  if (!(old_duration == new_duration)) clamp_segments_to_duration(state_, new_duration);
  if (before.camera_segments != state_.camera_segments) camera_segments_edited_ = true;
  if (state_ == before) return false;
  retain_music(before);
  // During a gesture the steps still reach the preview and the audio mix, but history and autosave
  // wait for end_gesture, which records the state from before the first step.
  if (!gesture_snapshot_) {
    history_.record(before);
    schedule_autosave();
  }
  call(hooks_.request_preview_render);
  call(hooks_.refresh_audio_mix);
  call(hooks_.notify);
  return true;
}

// Calls neither the preview nor the audio hooks and does not clamp segments, so `change` must not
// touch what the output shows or plays.
void EditCycle::change_without_history(const std::function<void(VideoEditorState&)>& change) {
  const VideoEditorState before = state_;
  change(state_);
  if (state_ == before) return;
  schedule_autosave();
  call(hooks_.notify);
}

void EditCycle::begin_gesture() {
  // A second begin before the end keeps the first snapshot, so the entry still reaches back to the
  // true start.
  if (!gesture_snapshot_) gesture_snapshot_ = state_;
}

void EditCycle::end_gesture() {
  if (!gesture_snapshot_) return;
  VideoEditorState snapshot = std::move(*gesture_snapshot_);
  // Cleared before the hooks run, so they see the gesture as finished. Music needs no handling
  // here, as commit_edit dealt with it at each step.
  gesture_snapshot_.reset();
  if (state_ == snapshot) {
    call(hooks_.request_preview_frame);
    return;
  }
  if (snapshot.camera_segments != state_.camera_segments) camera_segments_edited_ = true;
  history_.record(snapshot);
  after_change();
}

void EditCycle::after_change() {
  schedule_autosave();
  call(hooks_.request_preview_render);
  call(hooks_.refresh_audio_mix);
  call(hooks_.notify);
}

void EditCycle::undo() {
  restore(history_.undo(state_));
}
void EditCycle::redo() {
  restore(history_.redo(state_));
}

void EditCycle::restore(std::optional<VideoEditorState> snapshot) {
  if (!snapshot) return;
  // The export format is a choice about the output, not an edit: it stays as it is.
  snapshot->export_settings = state_.export_settings;
  if (snapshot->camera_segments != state_.camera_segments) camera_segments_edited_ = true;
  // retain_music compares the old state with state_, so the swap has to come first.
  const VideoEditorState old = std::exchange(state_, std::move(*snapshot));
  retain_music(old);
  after_change();
}

void EditCycle::adopt_loaded_state(VideoEditorState state) {
  state_ = std::move(state);
  camera_segments_edited_ = true;
}

void EditCycle::replace_state(VideoEditorState state) {
  const VideoEditorState old = std::exchange(state_, std::move(state));
  gesture_snapshot_.reset();
  history_.clear();
  camera_segments_edited_ = true;
  retain_music(old);
  after_change();
}

// Expects state_ to hold the new state already. With a.mp3 on two tracks and b.mp3 on one before,
// and just b.mp3 after, a.mp3 is recorded once. A failed record is printed and the edit stands.
void EditCycle::retain_music(const VideoEditorState& before) {
  if (!project_path_ || read_only_) return;
  const std::optional<std::filesystem::path> folder = find_project_folder(*project_path_);
  if (!folder) return;
  std::set<std::string> in_use;
  for (const MusicTrack& track : state_.music_tracks) {
    if (track.source == "music") in_use.insert(track.file_name);
  }
  std::set<std::string> recorded;
  for (const MusicTrack& track : before.music_tracks) {
    if (track.source != "music" || in_use.contains(track.file_name)) continue;
    if (!recorded.insert(track.file_name).second) continue;
    if (auto noted = record_retained_music(*folder, track.file_name); !noted) {
      fmt::print(stderr, "[video-editor] could not record retained music: {}\n", noted.error().message);
    }
  }
}

void EditCycle::schedule_autosave() {
  if (!project_path_) return;
  // Counted even when read-only, so has_unsaved_changes still reports edits that will not be
  // written.
  const std::uint64_t revision = ++state_revision_;
  if (read_only_) return;
  // Earlier timers are not cancelled. After three quick edits the timers for revisions 1 and 2
  // find revision 3 and return, so the last one does the saving. The weak pointer tells whether
  // the cycle still exists but does not keep it alive, so `fire` must run on the thread that owns
  // the cycle.
  hooks_.schedule(kAutosaveDelay, [self = std::weak_ptr<EditCycle*>(self_), revision] {
    const std::shared_ptr<EditCycle*> alive = self.lock();
    if (!alive) return;
    EditCycle& cycle = **alive;
    if (cycle.state_revision_ != revision || !cycle.project_path_) return;
    if (cycle.save_now()) cycle.saved_revision_ = revision;
  });
}

// Needs a project path, which both callers check. The new time is stamped on a copy and reaches
// state_ after a successful write, so a failed save leaves the state as it was.
bool EditCycle::save_now() {
  VideoEditorState copy = state_;
  copy.saved_at = hooks_.now_text ? hooks_.now_text() : rfc3339_now();
  const KeepCameraSegments keep = camera_segments_edited_ ? KeepCameraSegments::Yes : KeepCameraSegments::No;
  if (!save_editor_state(*project_path_, copy, keep)) return false;
  state_.saved_at = copy.saved_at;
  return true;
}

bool EditCycle::has_unsaved_changes() const {
  // Gesture steps do not raise the revision, so they are found by comparing with the snapshot.
  return (gesture_snapshot_ && state_ != *gesture_snapshot_) || saved_revision_ != state_revision_;
}

bool EditCycle::save_state_if_changed() {
  if (!has_unsaved_changes() || !project_path_ || read_only_) return true;
  if (!save_now()) return false;
  saved_revision_ = state_revision_;
  return true;
}

}  // namespace kestrova
