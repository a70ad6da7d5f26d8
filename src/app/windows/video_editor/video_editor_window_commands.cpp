// The video editor window: edits, the project popover, automatic zoom and subtitle data.
#include "app/windows/video_editor/video_editor_window.h"

#include "app/windows/video_editor/video_editor_window_internal.h"

namespace kestrova {

// Goes ahead only while the open editor still shows `project`, compared as path text. An
// unconfirmed answer, no open editor, a running export or another path ends it without a message.
void delete_recording_from_editor(AppContext& context, bool confirmed, std::string project) {
  if (!confirmed) return;
  QPointer<VideoEditorWindow> editor =
      dynamic_cast<VideoEditorWindow*>(context.windows.get(WindowKind::VideoEditor));
  // The prompt is not modal: meanwhile the editor may have moved to another recording, or started an
  // export that reads this one.
  if (!editor || editor->exporting_ || !editor->project_path_ || editor->project_path_->string() != project)
    return;
  // The callback holds a QPointer, which turns null when the window is destroyed, so a window that
  // is already gone is simply left alone.
  delete_recording_from_editor(context, editor.data(), std::move(project), [editor] {
    if (!editor) return;
    // Set before close(), because closeEvent reads the flag and then skips the last save, which
    // would write into the deleted recording's folder.
    editor->recording_deleted_ = true;
    editor->close();
  });
}

// ---- edits ----

void VideoEditorWindow::undo() {
  edits_->undo();
}
void VideoEditorWindow::redo() {
  edits_->redo();
}

QWidget* VideoEditorWindow::confirmation() const {
  return confirmation_.data();
}

// Reset and delete share `confirmation_`, so while either question is open neither method opens a
// second one. The path is captured when the question is asked, and reset_confirmed compares it
// with the current one when the answer comes.
void VideoEditorWindow::confirm_reset() {
  if (confirmation_) return;
  QPointer<VideoEditorWindow> self(this);
  confirmation_ = open_confirmation_window(
      "video-editor-confirmation",
      {.title = "Reset Video Editor",
       .message = "Reset all video editor settings to their defaults?",
       .confirm_label = "Reset",
       .primary = false},
      [self, asked_for = project_path_](bool confirmed) {
        if (self) self->reset_confirmed(confirmed, asked_for);
      },
      this);
}

void VideoEditorWindow::reset_confirmed(bool confirmed,
                                        const std::optional<std::filesystem::path>& asked_for) {
  // The question is closed and forgotten for either answer, since a `confirmation_` left set would
  // make confirm_reset and confirm_delete return at once.
  if (confirmation_) confirmation_->close();
  confirmation_ = nullptr;
  sync_widgets();
  // Both sides are optionals, and two empty ones are equal, so a window without a project can be
  // reset too. An answer given for another recording changes nothing.
  if (!confirmed || asked_for != project_path_) return;
  std::optional<CursorData> cursor;
  // The pointer track is loaded only when automatic zoom is switched on in the settings.
  // Otherwise, or if loading fails, reset_editor_state gets an empty optional.
  if (project_path_ && settings_snapshot(context_.state.settings).recording.auto_zoom) {
    cursor = load_cursor_data(cursor_data_path(*project_path_));
  }
  edits_->replace_state(reset_editor_state(state(), cursor, wall_clock_ms()));
  context_.trace.line("video-editor", "reset");
}

void VideoEditorWindow::confirm_delete() {
  if (exporting_) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Cannot delete recording",
                              "Wait for the video export to finish before deleting the recording.");
    }
    return;
  }
  if (confirmation_ || !project_path_) return;
  QPointer<VideoEditorWindow> self(this);
  AppContext* context = &context_;
  // The function is copied into the callback, so the call does not go through a member of a window
  // that the deletion may close.
  auto remove = options_.delete_recording;
  confirmation_ = open_confirmation_window(
      "video-editor-confirmation",
      {.title = "Delete Video",
       .message = fmt::format("Delete {}? This removes the recording and all of its assets.", display_name_),
       .confirm_label = "Delete",
       .primary = false},
      [self, context, remove, asked_for = project_path_->string()](bool confirmed) {
        if (!self) return;
        if (self->confirmation_) self->confirmation_->close();
        self->confirmation_ = nullptr;
        // Called for a declined answer too, with `confirmed` passed along. The receiver must test
        // it before deleting, as delete_recording_from_editor does first.
        if (remove) remove(*context, confirmed, asked_for);
      },
      this);
}

void VideoEditorWindow::toggle_sidebar() {
  // Layout changes such as the sidebar, the timeline height and the zoom go through
  // change_without_history, so that undo steps through edits of the video and not through these.
  edits_->change_without_history([](VideoEditorState& s) { s.ui.sidebar_open = !s.ui.sidebar_open; });
  slide_sidebar();
  sync_widgets();
}

void VideoEditorWindow::select_sidebar_tab(SidebarTab tab) {
  const std::string name(sidebar_tab_name(static_cast<std::size_t>(tab)));
  // Read before the change below sets `sidebar_open` to true. Read afterwards it would be false
  // every time and the panel would never slide in.
  const bool opens = !state().ui.sidebar_open;
  edits_->change_without_history([&](VideoEditorState& s) {
    s.ui.sidebar_open = true;
    s.ui.sidebar_tab = name;
  });
  if (opens) slide_sidebar();
  sync_widgets();
}

void VideoEditorWindow::set_timeline_height(float height, HeightChange change) {
  // During a drag only this member follows the pointer, held between the two limits, so the height
  // stored at the end is within them as well.
  timeline_height_ = std::clamp(height, kTimelineHeightMin, kTimelineHeightMax);
  // The drag redraws as it goes; the state keeps the height where it ends.
  if (change == HeightChange::Done) {
    edits_->change_without_history([h = timeline_height_](VideoEditorState& s) { s.ui.timeline_height = h; });
  }
  sync_widgets();
}

void VideoEditorWindow::fit_timeline() {
  const double width = timeline_ != nullptr ? timeline_->viewport_width() : 0.0;
  const double duration = output_duration();
  // The zoom is width per unit of duration: a viewport 1200 wide and an output of 60 give 20.
  // Without a timeline, a width or a duration the division has no meaning and 100 is used.
  // set_timeline_zoom clamps the result, so a very long output may still be wider than the
  // viewport.
  set_timeline_zoom(width > 0 && duration > 0 ? static_cast<float>(width / duration) : 100.0f);
}

void VideoEditorWindow::set_timeline_zoom(float zoom) {
  zoom = std::clamp(zoom, kTimelineMinScale, kTimelineMaxScale);
  // Compared after clamping, so zooming further at either limit neither writes the state nor
  // redraws.
  if (zoom == timeline_zoom_) return;
  timeline_zoom_ = zoom;
  edits_->change_without_history([zoom](VideoEditorState& s) { s.timeline_zoom = zoom; });
  sync_widgets();
}

// ---- the project popover ----

void VideoEditorWindow::show_project_popover() {
  if (!project_path_) return;
  // With the popover open, a second call closes it instead of opening another.
  if (project_popover_) {
    project_popover_->close();
    return;
  }
  // Clears what the last popover left behind, so that a new one does not open with an old rename
  // error or a "copied" mark.
  rename_error_.reset();
  path_copied_at_.reset();
  auto* popover = new ProjectPopover(*this);
  project_popover_ = popover;
  // Takes the button's lower right corner, 4 pixels further down, in screen coordinates. The
  // popover is then moved left by its own width so the right edges line up: a corner at x 900 and
  // a width of 320 put its left edge at 580.
  const QPoint below =
      project_button_->mapToGlobal(QPoint(project_button_->width(), project_button_->height() + 4));
  popover->move(below.x() - popover->width(), below.y());
  popover->show();
}

bool VideoEditorWindow::path_recently_copied() const {
  // The steady clock is used because a change of the system time must not lengthen or cut short
  // the two seconds.
  return path_copied_at_ && std::chrono::steady_clock::now() - *path_copied_at_ < std::chrono::seconds(2);
}

void VideoEditorWindow::copy_project_path() {
  if (!project_path_) return;
  write_clipboard_text(project_path_->string());
  // Copying again renews the time, so the timer of an earlier copy does no harm. With copies at 0
  // and 1.5 seconds, the first timer fires at about 2.1, finds 0.6 seconds gone and leaves the
  // confirmation showing.
  path_copied_at_ = std::chrono::steady_clock::now();
  // The confirmation goes back to "Copy Path" after its two seconds.
  QTimer::singleShot(std::chrono::milliseconds(2100), this, [this] { sync_widgets(); });
  sync_widgets();
}

void VideoEditorWindow::show_project_original() {
  if (project_path_) reveal_or_say(context_.notifier, project_path_->string());
  sync_widgets();
}

void VideoEditorWindow::rename_project(const std::string& name) {
  if (exporting_) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Cannot rename recording",
                              "Wait for the video export to finish before renaming the recording.");
    }
    return;
  }
  if (!project_path_) return;
  // The name is trimmed by position: in "  Demo " the first character kept is at 2 and the last at
  // 5, so 5 + 1 - 2 = 4 characters remain. A name of nothing but blanks is ignored.
  const std::size_t first = name.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return;
  const std::string trimmed = name.substr(first, name.find_last_not_of(" \t\r\n\f\v") + 1 - first);
  // An unchanged name returns here, before the preview is let go, and so costs no reload.
  if (trimmed == project_display_name(*project_path_)) return;
  // No file of the folder may stay open while it moves: the preview lets go and loads again afterwards.
  abandon_frame_request();
  session_.reset();
  auto renamed = rename_project_folder(*project_path_, name);
  // On failure `project_path_` still names the old folder, so the load started here brings the
  // preview back from there. The error is kept in `rename_error_` until the next success or the
  // next opening of the popover.
  if (!renamed) {
    rename_error_ = renamed.error();
    start_project_load();
    sync_widgets();
    return;
  }
  const std::filesystem::path old_path = *project_path_;
  // The state holds the background image as a path. If moved_path_text gives a new one for the
  // move, it replaces the old; otherwise the path stays as it is.
  if (const auto& image = state().wallpaper.background_image) {
    if (auto moved = moved_path_text(*image, renamed->old_folder, renamed->new_folder)) {
      edits_->change_without_history([&](VideoEditorState& s) { s.wallpaper.background_image = *moved; });
    }
  }
  const std::filesystem::path config = config_dir();
  std::error_code ignored;
  // Thumbnail paths are derived from the recording's path, so both kinds must move to the path
  // derived from the new one. Errors are ignored here: a thumbnail left behind must not stop a
  // rename whose folder has already moved.
  for (const auto& thumbnail :
       {thumbnail_path_for(config, old_path.string()), current_thumbnail_path(config, old_path.string())}) {
    if (!std::filesystem::exists(thumbnail, ignored)) continue;
    const std::filesystem::path target = thumbnail == thumbnail_path_for(config, old_path.string())
                                             ? thumbnail_path_for(config, renamed->new_path.string())
                                             : current_thumbnail_path(config, renamed->new_path.string());
    std::filesystem::create_directories(target.parent_path(), ignored);
    std::filesystem::rename(thumbnail, target, ignored);
  }
  // The result is kept and reported only at the end, because the folder has moved by now and the
  // window has to follow it whether or not the history could be rewritten.
  auto history =
      history_store_for(config)->rewrite_original_path(old_path.string(), renamed->new_path.string());
  project_path_ = renamed->new_path;
  // `edits_` keeps a project path of its own. It must have the new one before schedule_autosave
  // below, or the save would be aimed at the old folder.
  edits_->set_project_path(project_path_);
  // An open music session holds full paths as well. Its file keeps its name and is placed under
  // the new folder; a session file without a name is left untouched.
  if (music_session_) {
    if (auto folder = find_project_folder(renamed->new_path);
        folder && music_session_->session_file.has_filename()) {
      music_session_->session_file =
          *folder / ".kestrova-music-sessions" / music_session_->session_file.filename();
      music_session_->project_folder = *folder;
    }
  }
  rename_error_.reset();
  edits_->schedule_autosave();
  display_name_ = project_display_name(*project_path_);
  setWindowTitle(QString::fromStdString(display_name_ + " — Kestrova"));
  context_.trace.line("video-editor", fmt::format("renamed {}", project_path_->string()));
  start_project_load();
  sync_widgets();
  // The rename is complete at this point; what follows only tells the user about the history, and
  // needs a notifier to do so.
  if (!context_.notifier) return;
  if (!history) {
    show_notification_owned(
        *context_.notifier, "History update failed",
        fmt::format("The recording was renamed, but history may still reference its previous path: {}",
                    history.error()));
  } else if (history->recovery_copy) {
    show_notification_owned(*context_.notifier, "History recovery copy remains",
                            fmt::format("The recording was renamed, but the recovery copy remains at {}",
                                        *history->recovery_copy));
  }
}

// ---- automatic zoom ----

void VideoEditorWindow::auto_zoom() {
  if (!project_path_) return;
  const std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*project_path_));
  if (!cursor) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "No cursor data",
                              "This recording has no pointer track to zoom from.");
    }
    return;
  }
  const std::vector<ZoomSegment> planned =
      plan_auto_zoom(*cursor, options_.now_ms != 0 ? options_.now_ms : wall_clock_ms());
  if (planned.empty()) {
    if (context_.notifier) {
      show_notification_owned(*context_.notifier, "Nothing to zoom",
                              "No activity in this recording was worth a zoom.");
    }
    return;
  }
  // The planned segments are merged with those already in the state, in a single edit. The early
  // returns above leave the state unchanged.
  edits_->commit_edit(
      [&](VideoEditorState& s) { s.zoom_segments = merge_planned_zoom(s.zoom_segments, planned); });
}

// ---- subtitles ----

void VideoEditorWindow::restart_project_load() {
  // The pending frame request is dropped before the session it belongs to, and only then does the
  // load begin, in the same order as in rename_project.
  abandon_frame_request();
  session_.reset();
  start_project_load();
}

void VideoEditorWindow::refresh_data_summaries() {
  // Cleared first, so that without a project or subtitles no text or count of an earlier recording
  // remains.
  subtitle_summary_.clear();
  subtitle_segments_ = 0;
  cursor_summary_.clear();
  if (!project_path_) return;
  if (const std::optional<CursorData> cursor = load_cursor_data(cursor_data_path(*project_path_))) {
    cursor_summary_ =
        fmt::format("{} events, {:.1f}s duration", cursor->events.size(), cursor->meta.duration);
  } else {
    cursor_summary_ = "Edit or replace cursor movement data";
  }
  const std::optional<SubtitleData> subtitles = load_subtitle_data(subtitle_data_path(*project_path_));
  if (!subtitles) return;
  subtitle_segments_ = subtitles->segments.size();
  subtitle_summary_ = fmt::format("{} segments", subtitles->segments.size());
  if (!subtitles->meta.model.empty())
    subtitle_summary_ += fmt::format(" · Generated with {} model", subtitles->meta.model);
  // A prompt of only blanks counts as none. With everything present the text reads like "12
  // segments · Generated with small model · Using custom prompt".
  if (subtitles->meta.prompt && subtitles->meta.prompt->find_first_not_of(" \t\r\n") != std::string::npos) {
    subtitle_summary_ += " · Using custom prompt";
  }
}

void VideoEditorWindow::pick_subtitle_data() {
  if (!project_path_ || dialog_open_) return;
  // Stays set from the choice of a file to the end of the import, and closeEvent hands it to the
  // close check. Each way out must clear it: import_subtitles does so for a cancelled dialog,
  // data_imported after the import.
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog({.mode = FileDialogMode::Open,
                    .title = "Import Subtitle Data",
                    .filters = {FileFilter{"Transcripts", {"*.json", "*.srt"}}},
                    .directory = {},
                    .suggested_name = {}},
                   this)
      .then(this, [self](std::optional<std::string> chosen) {
        if (!self) return;
        std::optional<std::filesystem::path> picked;
        if (chosen) picked = std::filesystem::path(*chosen);
        self->import_subtitles(picked);
      });
}

void VideoEditorWindow::import_subtitles(const std::optional<std::filesystem::path>& picked) {
  if (!picked || !project_path_) {
    dialog_open_ = false;
    sync_widgets();
    return;
  }
  const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
  // Read off the UI thread; no other dialog or close comes before the outcome.
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  // The job gets copies of the paths, the time and the notifier, so it does not touch the window,
  // which may be gone before it finishes. `self` is tested only back on the main thread, and the
  // notice appears even without the window.
  run_in_background([self, notifier = context_.notifier, project = *project_path_, file = *picked, now] {
    auto imported = import_subtitle_file(project, file, now);
    post_to_main_thread([self, notifier, imported = std::move(imported)] {
      if (notifier) {
        if (imported)
          show_notification_owned(*notifier, "Subtitles imported", subtitle_import_notice(*imported));
        else
          show_notification_owned(*notifier, "Import failed", imported.error());
      }
      if (self) self->data_imported(imported.has_value());
    });
  });
}

void VideoEditorWindow::data_imported(bool replaced) {
  dialog_open_ = false;
  // A failed import leaves the summaries and the running preview alone; only new data makes a
  // reload necessary.
  if (replaced) {
    refresh_data_summaries();
    restart_project_load();
  }
  sync_widgets();
}

void VideoEditorWindow::rebuild_side_panel() {
  build_side_panel(ScrollPanel::Keep);
}

}  // namespace kestrova
