// The video editor window: keys, resize, show/hide and close events.
#include "app/windows/video_editor/video_editor_window.h"

#include "app/windows/video_editor/video_editor_window_internal.h"

namespace kestrova {

namespace {

// The side panel tab whose shortcut is `key`, in any case.
std::optional<SidebarTab> sidebar_tab_for_key(const ShortcutsConfig& shortcuts, std::string_view key) {
  for (std::size_t i = 0; i < kSidebarTabs.size(); ++i) {
    const std::string_view shortcut = sidebar_accelerator(shortcuts.video_editor_sidebar, i);
    const bool same =
        shortcut.size() == key.size() &&
        std::equal(shortcut.begin(), shortcut.end(), key.begin(), [](char a, char b) {
          // std::tolower is undefined for negative values, which a plain char can have outside
          // ASCII, hence the casts.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    // If two tabs share a shortcut, the earlier one in `kSidebarTabs` wins.
    if (same) return static_cast<SidebarTab>(i);
  }
  return std::nullopt;
}

}  // namespace

// ---- window events ----

void VideoEditorWindow::keyPressEvent(QKeyEvent* event) {
  const std::optional<RecordedKeystroke> key = recorded_keystroke(*event);
  if (key && handle_key_down(*key)) return;
  QWidget::keyPressEvent(event);
}

// Returns true when the key was used up; on false keyPressEvent passes it to QWidget. The order
// matters: Escape works even in a text field, after which text fields and buttons get their keys
// before any shortcut is tried.
bool VideoEditorWindow::handle_key_down(const RecordedKeystroke& key) {
  if (data_editor_) return false;
  QWidget* focus = QApplication::focusWidget();
  const bool text_focused = qobject_cast<QLineEdit*>(focus) != nullptr ||
                            qobject_cast<QPlainTextEdit*>(focus) != nullptr ||
                            qobject_cast<QTextEdit*>(focus) != nullptr;
  if (key.key == "escape") {
    // With the clip menu showing, Escape is used up here, so the selection and a running drag stay
    // as they are.
    if (clip_menu_.is_visible()) return true;
    if (text_focused) focus->clearFocus();
    selected_item_id_.reset();
    // The gesture is ended only if a clip drag was under way, as end_gesture has to match a
    // gesture that was begun.
    if (clip_drag_) {
      clip_drag_.reset();
      drag_snapshot_.reset();
      edits_->end_gesture();
    }
    reorder_.reset();
    pending_range_.reset();
    sync_widgets();
    return true;
  }
  if (text_focused) return false;
  // A focused button keeps its own keys.
  if (qobject_cast<QAbstractButton*>(focus) != nullptr && focus != this &&
      (key.key == "space" || key.key == "enter"))
    return false;
  // Each branch with a modifier returns, also for unknown keys, so that Ctrl+C does not fall
  // through to the plain "c" below and toggle the split tool.
  if (key.control || key.platform) {
    if (key.key == "backspace")
      confirm_delete();
    else if (key.key == "s")
      select_sidebar_tab(SidebarTab::Export);
    else if (key.key == "z")
      key.shift ? redo() : undo();
    else if (key.key == "=" || key.key == "+")
      timeline_zoom_in();
    else if (key.key == "-")
      timeline_zoom_out();
    else if (key.key == "0")
      set_timeline_zoom(100);
    else
      return false;
    return true;
  }
  if (key.alt) {
    if (key.key == "left")
      move_selected_clip(-1);
    else if (key.key == "right")
      move_selected_clip(1);
    else
      return false;
    return true;
  }
  bool acted = true;
  if (key.key == "space") {
    toggle_playback();
  } else if (key.key == "c") {
    toggle_split_tool();
  } else if (key.key == "f") {
    fit_timeline();
  } else if (key.key == "left") {
    seek_relative(key.shift ? -5 : -1);
  } else if (key.key == "right") {
    seek_relative(key.shift ? 5 : 1);
  } else if (key.key == "home") {
    seek(0);
  } else if (key.key == "end") {
    // Stops 0.01 short of the end, so an output of 12.5 seeks to 12.49. The lower bound keeps an
    // empty output from seeking to a negative time.
    seek(std::max(output_duration() - 0.01, 0.0));
  } else if (key.key == "backspace" || key.key == "delete") {
    delete_selected_item();
  } else if (key.key == ",") {
    seek_relative(-1.0 / 30);
  } else if (key.key == ".") {
    seek_relative(1.0 / 30);
  } else {
    acted = false;
  }
  // Shift changes the step of the arrow keys above from 1 to 5, but with it held no sidebar tab is
  // looked up.
  if (key.shift) return acted;
  const ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;
  if (const auto tab = sidebar_tab_for_key(shortcuts, key.key)) {
    select_sidebar_tab(*tab);
    return true;
  }
  return acted;
}

// The selected clip or segment, from whichever lane holds it.
void VideoEditorWindow::delete_selected_item() {
  if (!selected_item_id_) return;
  const VideoEditorState& s = state();
  // A copy, because deleting the item may clear or change `selected_item_id_` while the id is
  // still in use.
  const std::string id = *selected_item_id_;
  // Generic, since the lanes hold different item types that share only an `id`. The first lane
  // with a match is used, and an id found in none deletes nothing.
  const auto holds = [&](const auto& list) {
    return std::ranges::any_of(list, [&](const auto& item) { return item.id == id; });
  };
  if (holds(s.segments))
    delete_timeline_item(LaneKind::Video, id);
  else if (holds(s.zoom_segments))
    delete_timeline_item(LaneKind::Zoom, id);
  else if (holds(s.camera_segments))
    delete_timeline_item(LaneKind::Camera, id);
  else if (holds(s.drawing_segments))
    delete_timeline_item(LaneKind::Drawing, id);
  else if (holds(s.music_tracks))
    delete_timeline_item(LaneKind::Music, id);
}

void VideoEditorWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // A maximised or full-screen size is the screen's, not the one to remember; an unchanged one is not
  // written again.
  if (!isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized)) ||
      !context_.window_sizes) {
    return;
  }
  const std::pair<float, float> size{static_cast<float>(width()), static_cast<float>(height())};
  if (size == remembered_size_) return;
  remembered_size_ = size;
  // Stored off the UI thread, as a resize by dragging brings many of these events. The job holds
  // its own copy of the store pointer and the size and does not need the window.
  run_in_background([sizes = context_.window_sizes, size] {
    sizes->store_window_size(kVideoEditorWindowKey, size.first, size.second);
  });
}

void VideoEditorWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::ActivationChange) {
    // Must be updated before release_preview_caches, which passes it on when deciding what can be
    // let go.
    window_active_ = isActiveWindow();
    release_preview_caches();
    // Back in front while paused: the frame is asked again (from the session's own copy), which reads the
    // decoder let go meanwhile on to where play starts.
    if (window_active_ && decoders_released_ && !playing_) request_preview_frame();
  } else if (event->type() == QEvent::WindowStateChange) {
    set_preview_hidden(windowState().testFlag(Qt::WindowMinimized) || !isVisible());
  }
}

void VideoEditorWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Showing a window that is still minimised leaves the preview suspended; the WindowStateChange
  // event resumes it once the window is restored.
  set_preview_hidden(windowState().testFlag(Qt::WindowMinimized));
}

void VideoEditorWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  set_preview_hidden(true);
}

void VideoEditorWindow::set_preview_hidden(bool hidden) {
  // Show, hide and state events can report the same condition more than once; only a real change
  // goes on, so frames are not cancelled or asked for twice.
  if (hidden == preview_suspended_) return;
  // Set before the rest, because release_preview_caches below reads it.
  preview_suspended_ = hidden;
  if (hidden) {
    // Nothing to show: the running frame is cancelled and asked again once the window shows.
    if (queued_frame_time_ || frame_request_in_flight_) {
      abandon_frame_request();
      // Remembers that a frame was owed. When the window shows again while paused, this flag alone
      // decides whether one is requested.
      frame_request_deferred_ = true;
    }
    drop_frames_ahead();  // their ticks pass unseen
    queued_frame_time_.reset();
    release_preview_caches();
    if (needs_silent_clock()) restart_tick_task();
    return;
  }
  if (playing_) {
    // A silent tick task would sleep to the end and leave the shown picture standing: tick by frames again.
    playhead_ = std::min(clock_position(), output_duration());
    if (playback_tick()) restart_tick_task();
  } else if (frame_request_deferred_) {
    frame_request_deferred_ = false;
    request_preview_frame();
  }
}

void VideoEditorWindow::release_preview_caches() {
  if (!session_) return;
  // The choice between nothing, the decoders or everything is made here from the current flags,
  // and the job below only carries it out.
  const PreviewRelease release = preview_cache_release({.request_in_flight = frame_request_in_flight_,
                                                        .active = window_active_,
                                                        .playing = playing_,
                                                        .scrubbing = scrubbing_,
                                                        .gesture = edits_->gesture_in_progress(),
                                                        .suspended = preview_suspended_});
  if (release == PreviewRelease::Nothing) return;
  // Set at once and not when the job ends, so that changeEvent knows to ask for a frame when the
  // window comes back to the front.
  decoders_released_ = true;
  // The session's lock may be held by a running job: the release waits for it off this thread.
  run_in_background([session = session_, release] {
    std::lock_guard guard(session->lock);
    if (release == PreviewRelease::Everything) {
      drop_frames_and_release(*session);
    } else {
      release_preview_decoders(*session);
    }
  });
}

void VideoEditorWindow::closeEvent(QCloseEvent* event) {
  VideoEditorPreview preview;
  preview.file_dialog_open = dialog_open_;
  preview.frame = preview_image_;
  // A deleted recording's folder must not come back with a last save.
  preview.save_state_if_changed = [this] { return recording_deleted_ || edits_->save_state_if_changed(); };
  const CloseVerdict verdict = prepare_video_editor_close(preview);
  if (!verdict.may_close) {
    event->ignore();
    // One message at a time: further attempts to close are still refused, but open no second
    // dialog until the first is answered.
    if (verdict.save_failed && !close_error_shown_) {
      close_error_shown_ = true;
      QPointer<VideoEditorWindow> self(this);
      show_message_dialog(
          "Could not close video editor",
          "Finish the open file dialog and check that the recording folder is writable, then try closing "
          "again.",
          MessageLevel::Error)
          .then(this, [self] {
            if (self) self->close_error_shown_ = false;
          });
    }
    return;
  }
  // Reached only once the close is certain, so a refused one leaves the preview working. The
  // clock, the audio and the pending frame are stopped before the session they may use is dropped.
  stop_playback_clock();
  preview_audio_->pause();
  abandon_frame_request();
  preview_image_.reset();
  session_.reset();
  event->accept();
}

}  // namespace kestrova
