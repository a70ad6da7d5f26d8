#pragma once
// The video editor's edit cycle: every change goes through `commit_edit`, which keeps the undo history
// (one entry per edit, one per drag gesture, none for a change that changes nothing), records music files
// an edit stops using, and saves "state.json" half a second after the last change of a burst.
//
// A plain value of the window's thread. Its timer and the window's reactions are injected (`EditHooks`),
// so tests drive it with a fake clock. The autosave writes on the calling thread: "state.json" is small and
// the atomic write costs about a millisecond.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/video/edit_history.h"
#include "app/video/project/editor_state.h"

namespace kestrova {

struct EditHooks {
  // Runs `fire` once after `delay` (the autosave); required.
  std::function<void(std::chrono::milliseconds delay, std::function<void()> fire)> schedule;
  std::function<void()> request_preview_render;  // the state changed: compose the frame again
  std::function<void()> refresh_audio_mix;
  std::function<void()> request_preview_frame;  // a gesture ended where it began
  std::function<void()> notify;                 // redraw the view
  // "now" as RFC 3339 UTC for `savedAt`; the system clock when empty.
  std::function<std::string()> now_text;
};

// The output length of an edited video: the first-frame card and the clips (or the source when none).
[[nodiscard]] double editor_output_duration(const VideoEditorState& state);

class EditCycle {
 public:
  static constexpr std::chrono::milliseconds kAutosaveDelay{500};

  EditCycle(VideoEditorState state, std::optional<std::filesystem::path> project_path,
            bool camera_segments_edited, EditHooks hooks);
  EditCycle(const EditCycle&) = delete;
  EditCycle& operator=(const EditCycle&) = delete;

  [[nodiscard]] const VideoEditorState& state() const { return state_; }
  [[nodiscard]] const std::optional<std::filesystem::path>& project_path() const { return project_path_; }
  // The project moved (renamed): later saves go to its new place.
  void set_project_path(std::optional<std::filesystem::path> path) { project_path_ = std::move(path); }

  // Applies `change` to the state; false when it changed nothing (no entry, no save, no redraw).
  bool commit_edit(const std::function<void(VideoEditorState&)>& change);
  // A change that is no edit (the side panel's tab, the timeline height): saved, not undoable.
  void change_without_history(const std::function<void(VideoEditorState&)>& change);

  // A drag: the edits between the two make one entry, none when it ends where it began.
  void begin_gesture();
  void end_gesture();
  [[nodiscard]] bool gesture_in_progress() const { return gesture_snapshot_.has_value(); }

  void undo();
  void redo();
  [[nodiscard]] std::size_t undo_size() const { return history_.undo_size(); }
  [[nodiscard]] std::size_t redo_size() const { return history_.redo_size(); }
  [[nodiscard]] const EditHistory& history() const { return history_; }

  // The state brought in line with the loaded recording: no history entry, no save, no hooks (the caller
  // decides those). Camera segments count as edited from then on.
  void adopt_loaded_state(VideoEditorState state);

  // Replaces the whole state and empties the history (reset to defaults). The camera segments count as
  // edited from then on, so the empty list is saved rather than derived again from the camera's data.
  void replace_state(VideoEditorState state);

  // Another process edits the project: edits stay in this window and nothing is written to it, so
  // neither copy's saves replace the other's.
  void set_read_only() { read_only_ = true; }
  [[nodiscard]] bool read_only() const { return read_only_; }

  void schedule_autosave();
  // True when nothing needed saving, the save worked or the cycle is read-only; false leaves the edits
  // unsaved.
  [[nodiscard]] bool save_state_if_changed();
  [[nodiscard]] bool has_unsaved_changes() const;

  [[nodiscard]] std::uint64_t state_revision() const { return state_revision_; }
  [[nodiscard]] std::uint64_t saved_revision() const { return saved_revision_; }
  [[nodiscard]] bool camera_segments_edited() const { return camera_segments_edited_; }

 private:
  void retain_music(const VideoEditorState& before);
  void restore(std::optional<VideoEditorState> snapshot);
  void after_change();
  bool save_now();

  VideoEditorState state_;
  std::optional<std::filesystem::path> project_path_;
  bool camera_segments_edited_ = false;
  bool read_only_ = false;
  EditHooks hooks_;
  EditHistory history_;
  std::optional<VideoEditorState> gesture_snapshot_;
  std::uint64_t state_revision_ = 0, saved_revision_ = 0;
  // Cleared when the cycle goes, so a pending autosave does nothing.
  std::shared_ptr<EditCycle*> self_ = std::make_shared<EditCycle*>(this);
};

}  // namespace kestrova
