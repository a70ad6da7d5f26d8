// The editor window's commands: key bindings, actions, toolbar, copy, save, upload, print, pin and delete.
#include "app/windows/editor/editor_window.h"

#include "app/windows/editor/editor_window_internal.h"

namespace kestrova {

// Turns key presses, toolbar codes and option events into changes of the window's view or into
// jobs that outlive the call. A key goes through run_key_binding to run_action, which handles the
// clipboard, deletion and export commands itself and passes the rest to apply_view_action; the
// reported change decides between a full render and the lighter after_edit. Copy, save, upload and
// pin commit the typed text, check and set their busy state, and hand over an export snapshot.
// Their callbacks hold a QPointer, because the window may be gone by then, and clear the busy
// state.
bool EditorWindow::run_key_binding(const QKeyEvent& event) {
  const auto pressed = recorded_keystroke(event);
  if (!pressed) return false;
  // Comparing the shortcuts on each press makes a changed keymap take effect at the next key, with
  // no notification from the settings.
  if (!key_bindings_ || settings_snapshot(context_.state.settings).shortcuts != key_shortcuts_) rebind_keys();
  const KeyPressOutcome outcome = press_editor_key(*key_bindings_, pending_keys_, *pressed,
                                                   focus_contexts(QApplication::focusWidget(), this));
  // A sequence waits a second for its next key.
  if (pending_keys_.waiting()) {
    // Starting a running timer restarts it, so every key of a longer sequence gets the full 1000
    // ms again.
    pending_keys_timer_.start(kPendingKeysMs);
  } else {
    pending_keys_timer_.stop();
  }
  QPointer<EditorWindow> self(this);
  for (const EditorAction action : outcome.actions) {
    if (!self) break;  // an action may close the window
    run_action(action);
  }
  // The outcome is a local, so it can still be read after an action has destroyed the window.
  return outcome.consumed;
}

void EditorWindow::expire_key_sequence() {
  // Ending the wait may itself yield an action, which then runs as if its key had just been
  // pressed.
  if (const auto action = expire_pending_keys(pending_keys_)) run_action(*action);
}

void EditorWindow::rebind_keys() {
  // One copy serves both the bindings and key_shortcuts_. Reading the settings a second time for
  // the latter could record a newer keymap than the one bound, and run_key_binding would then
  // never notice the difference.
  ShortcutsConfig shortcuts = settings_snapshot(context_.state.settings).shortcuts;
  key_bindings_ =
      bind_editor_keys(shortcuts, [](const std::string& line) { fmt::print(stderr, "{}\n", line); });
  key_shortcuts_ = std::move(shortcuts);
}

// Cases that return have done their own updating. Those that break go on to apply_view_action and
// the syncing at the end.
void EditorWindow::run_action(EditorAction action) {
  if (picture_pending_) return;  // no copy, save or crop of a picture that is not in yet
  switch (action) {
    case EditorAction::CopyAnnotation:
      // When copy_selection reports that it copied nothing, the same command copies the finished
      // picture, so one key serves both.
      if (!copy_selection(*view_, mark_clipboard_)) copy_image();
      return;
    case EditorAction::CutAnnotation:
      // The order of the two conditions matters: marks are deleted only once they are in
      // mark_clipboard_.
      if (copy_selection(*view_, mark_clipboard_) &&
          delete_selected_annotations(*view_, view_->tool_styles().number_start_value,
                                      view_->tool_styles().number_style))
        after_edit();
      return;
    case EditorAction::PasteAnnotation:
      if (paste_annotations(*view_, mark_clipboard_)) after_edit();
      return;
    case EditorAction::DeleteAnnotation:
      if (delete_selected_annotations(*view_, view_->tool_styles().number_start_value,
                                      view_->tool_styles().number_style))
        after_edit();
      return;
    case EditorAction::CancelCrop: {
      // With nothing left to cancel, Escape closes the wallpaper sheet as its close button does.
      const bool idle =
          !view_->pending_crop && !view_->inline_text && !view_->in_progress && view_->selection.empty();
      // While a crop, a text, an unfinished mark or a selection remains, the key goes to
      // cancel_editing and the sheet stays open.
      if (idle && view_->tool() == EditorTool::Wallpaper) {
        // Going through the option event, and not just setting the tool, also stores the choice in
        // the settings and slides the sheet out.
        handle_option_event(editor_event::SelectTool{EditorTool::Select});
        return;
      }
      cancel_editing(*view_);
      after_edit();
      return;
    }
    case EditorAction::SaveScreenshot:
      save_screenshot();
      return;
    case EditorAction::CloudUpload:
      cloud_upload();
      return;
    case EditorAction::PrintScreenshot:
      print_screenshot();
      return;
    case EditorAction::DeleteScreenshot:
      confirm_delete_screenshot();
      return;
    case EditorAction::ToggleCaptureMode:
      view_->capture_mode = !view_->capture_mode;
      place_overlays();
      return;
    case EditorAction::Undo:
    case EditorAction::Redo:
      commit_typed_text();
      break;
    default:
      break;
  }
  const auto change = apply_view_action(*view_, action);
  if (change && *change == ViewChange::Image) {
    render();  // a new image size fits anew
  } else if (change && *change != ViewChange::None) {
    after_edit();
  }
  // These run even when no change was reported, since the command may have switched the tool. They
  // compare with the current state first, so they cost little when nothing moved.
  sync_sheet();
  follow_tool_cursor();
  sync_text_box();
}

void EditorWindow::run_toolbar_command(int code) {
  if (picture_pending_) return;
  switch (code) {
    case 1:
      run_action(EditorAction::Undo);
      break;
    case 2:
      run_action(EditorAction::Redo);
      break;
    case 3:
      copy_image();
      break;
    case 4:
      save_screenshot();
      break;
    case 5:
      cloud_upload();
      break;
    case 6:
      pin_screenshot();
      break;
    default:
      run_action(EditorAction::ToggleCaptureMode);
      break;
  }
  // Copy, upload and pin have only been started at this point; their results reach the toolbar
  // later through their own callbacks.
  after_edit();
}

void EditorWindow::handle_option_event(const EditorOptionEvent& event) {
  if (apply_option_event(*view_, event) == OptionOutcome::Background) handle_background_event(*this, event);
  // The tool and its styles are the user's defaults from now on, also for windows opened later.
  const bool tool_event = event.index() <= EditorOptionEvent(style_change::SetShapeFillMode{}).index();
  if (tool_event && context_.state.settings.shared) {
    update_settings(context_.state.settings, [&](SettingsConfig& config) {
      write_tool_styles(config.editor, view_->tool_styles(), view_->tool());
    });
  }
  view_->refresh_canvas();
  view_->refresh_content_bounds();
  view_->schedule_stage_raster();
  view_->refresh_canvas();
  render();
  sync_sheet();  // the sheet follows the tool and shows the wallpaper as it now is
  // Needed besides sync_sheet, which returns early when the tool is unchanged, as when only a
  // wallpaper option moved. It must come second, because it looks at the sheet_open_ that
  // sync_sheet sets.
  refresh_sheet();
  follow_tool_cursor();
  sync_text_box();
  update();
}

// Does nothing when no text is being typed, so commands can call it unconditionally.
void EditorWindow::commit_typed_text() {
  if (!view_->inline_text) return;
  commit_text_edit(*view_);
  sync_text_box();
  canvas_->update();
}

void EditorWindow::copy_image() {
  // Comes before the busy check, so the typed text is kept even when the copy itself is ignored.
  commit_typed_text();
  if (copying_) return;
  // Read at the start: changing the setting while the copy runs does not affect this copy.
  const bool close_on_copy = settings_snapshot(context_.state.settings).screenshot.close_on_copy;
  copying_ = true;
  // Takes an earlier check mark away while the new copy runs.
  copied_ = false;
  render_toolbar();
  QPointer<EditorWindow> self(this);
  start_editor_copy(context_, export_snapshot(*view_), [self, close_on_copy](bool copied) {
    if (!self) return;
    self->copying_ = false;
    self->copied_ = copied;
    self->render_toolbar();
    if (!copied) return;
    if (close_on_copy) return self->close_later();
    // The check mark stays a moment, unless another copy replaced it.
    QTimer::singleShot(2000, self, [self] {
      if (!self || self->copying_) return;
      self->copied_ = false;
      self->render_toolbar();
    });
  });
}

void EditorWindow::render_toolbar() {
  // The pointer stays null until the chrome is built, and calls before that have nothing to bring
  // up to date.
  if (toolbar_ == nullptr) return;
  ShortcutsConfig shortcuts;
  if (const auto& shared = context_.state.settings.shared) {
    // The lock covers only the copying of the shortcuts and is released before the toolbar
    // renders. Without shared settings the default shortcuts are shown.
    std::shared_lock guard(shared->lock);
    shortcuts = shared->config.shortcuts;
  }
  // A failed upload (state 3) sets neither uploading nor uploaded, so the toolbar gets the same
  // values as when idle.
  toolbar_->render(EditorToolbarProps{
      .tool = view_->tool(),
      .styles = view_->tool_styles(),
      .shortcuts = shortcuts.editor,
      .upload_shortcut = shortcuts.editor_actions.upload_to_cloud,
      .can_undo = view_->can_undo(),
      .can_redo = view_->can_redo(),
      .copied = copied_,
      .copying = copying_,
      .pinning = pinning_,
      .uploading = upload_state_ == 1,
      .uploaded = upload_state_ == 2,
      .capture_mode = view_->capture_mode,
  });
}

// The lighter counterpart of render: it does not fit the view to the viewport again, so a change
// of the image's size needs render instead.
void EditorWindow::after_edit() {
  view_->refresh_canvas();
  layout_canvas();
  sync_sheet();
}

void EditorWindow::wallpaper_changed() {
  view_->refresh_content_bounds();
  view_->schedule_stage_raster();
  after_edit();
  // Called explicitly because the sync_sheet inside after_edit does nothing while the tool stays
  // the same.
  refresh_sheet();
}

void EditorWindow::refresh_sheet() {
  // A sheet that is sliding out is still on screen, so it is kept up to date until closing is
  // cleared.
  if (!sheet_open_ && !sheet_state_.closing) return;
  load_sheet_pictures(*this);
  // The state is passed by its address in the window, while the wallpaper and the configuration
  // are given as they stand now; hence the call after each change to them.
  sheet_->show_props({
      .state = &sheet_state_,
      .wallpaper = view_->wallpaper(),
      .config = settings_snapshot(context_.state.settings).wallpaper,
      .spacing_enabled = !view_->layers().empty(),
      .desktop_supported = platform_supports(Capability::DesktopWallpaper),
  });
}

// Acts only when the tool and sheet_open_ disagree, so it can be called after any change without
// restarting a slide.
void EditorWindow::sync_sheet() {
  const bool wanted = view_->tool() == EditorTool::Wallpaper;
  if (wanted == sheet_open_) return;
  // Set before refresh_sheet, which would otherwise take the sheet for closed and return without
  // filling it.
  sheet_open_ = wanted;
  if (wanted) {
    sheet_state_.closing = false;
    refresh_sheet();
    sheet_->slide_in();
    return;
  }
  sheet_state_.preset_name.reset();
  sheet_state_.closing = true;
  sheet_->slide_out([self = QPointer<EditorWindow>(this)] {
    // Guards against a sheet reopened during its slide. Choosing Wallpaper, then Select, then
    // Wallpaper again leaves sheet_open_ true; if the callback of the first slide out still
    // arrives, it must not touch the open sheet.
    if (!self || self->sheet_open_) return;
    self->sheet_state_.closing = false;
    self->render();
  });
}

void EditorWindow::close_later() {
  // With the window as the timer's context, the call is dropped if the window is destroyed first.
  QTimer::singleShot(0, this, [this] { close(); });
}

void EditorWindow::save_screenshot() {
  commit_typed_text();
  if (saving_) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  // Any format other than "jpeg" is saved as PNG. With "jpeg" the extension is "jpg", and the
  // filter, the suggested name and the encoding follow the same choice.
  const bool jpeg = settings.screenshot.format == "jpeg";
  const std::string extension = jpeg ? "jpg" : "png";
  const std::filesystem::path pictures =
      QStandardPaths::writableLocation(QStandardPaths::PicturesLocation).toStdString();
  FileDialogRequest request{
      .mode = FileDialogMode::Save,
      .title = "Save Screenshot",
      .filters = {{jpeg ? "JPEG Image" : "PNG Image", {"*." + extension}}},
      .directory = save_dialog_folder(settings.save_locations.screenshot, pictures).string(),
      .suggested_name = screenshot_file_name(extension),
  };
  // Stays set from the dialog until it is cancelled or the file's writing has ended, so a second
  // save cannot open another dialog in between.
  saving_ = true;
  context_.trace.line("editor", "save dialog");
  // Taken now: edits made while the dialog is open are not part of this save.
  auto answer = open_file_dialog(request, this);
  answer.then(
      this, [this, snapshot = export_snapshot(*view_), jpeg,
             close_on_save = settings.screenshot.close_on_save](std::optional<std::string> chosen) mutable {
        if (!chosen) {
          saving_ = false;
          return;
        }
        // Writing the file may end after the window is gone, so its callback checks this pointer
        // and does not use the captured window directly.
        QPointer<EditorWindow> self(this);
        start_editor_save(context_, std::move(snapshot), *chosen, jpeg, [self, close_on_save](bool saved) {
          if (!self) return;
          // Cleared on failure too, so the user can try again; the window closes only after a
          // successful save.
          self->saving_ = false;
          if (saved && close_on_save) self->close_later();
        });
      });
}

void EditorWindow::cloud_upload() {
  commit_typed_text();
  // Only a running upload blocks a new one. While the result of the last is still shown (2 or 3),
  // another may start.
  if (upload_state_ == 1) return;
  const SettingsConfig settings = settings_snapshot(context_.state.settings);
  // Without a usable upload configuration the settings open instead, if that service is present,
  // and the upload state is left as it was.
  if (!settings.cloud.upload_enabled()) {
    if (context_.services.open_settings) context_.services.open_settings(context_, 7);
    return;
  }
  upload_state_ = 1;
  render_toolbar();
  QPointer<EditorWindow> self(this);
  start_editor_upload(context_, export_snapshot(*view_), settings.cloud, screenshot_file_name("png"),
                      [self](bool uploaded) {
                        if (!self) return;
                        const std::uint8_t state = uploaded ? 2 : 3;
                        self->upload_state_ = state;
                        self->render_toolbar();
                        QTimer::singleShot(2000, self, [self, state] {
                          // An upload started within these two seconds sets the state to 1, which
                          // differs from the captured 2 or 3, so the timer leaves the running
                          // upload alone.
                          if (!self || self->upload_state_ != state) return;
                          self->upload_state_ = 0;
                          self->render_toolbar();
                        });
                      });
}

void EditorWindow::print_screenshot() {
  commit_typed_text();
  // Checked before the snapshot is taken, so nothing is exported where printing is not supported.
  if (!platform_supports(Capability::Printing)) {
    if (context_.notifier)
      show_notification(*context_.notifier, "Printing unavailable",
                        "This platform does not support printing");
    return;
  }
  start_editor_print(context_, export_snapshot(*view_));
}

void EditorWindow::pin_screenshot() {
  commit_typed_text();
  // Without a service to open pins the command ends quietly, before the busy flag is set.
  if (pinning_ || !context_.services.open_editor_pin) return;
  pinning_ = true;
  render_toolbar();
  start_editor_pin(context_, export_snapshot(*view_), [self = QPointer<EditorWindow>(this)](QImage picture) {
    if (!self) return;
    self->pinning_ = false;
    self->render_toolbar();
    // Closing the pin opens the editor again on this document.
    AppContext& context = self->context_;
    // Everything the reopening needs is copied now, since this window is about to close; only the
    // context is held by reference and must outlive the pin. The document is read when the picture
    // is ready, so edits made since the command are restored too. DocumentCrop matters because the
    // view's image is already cut: a 1000 px wide picture cropped to 600 px is held as 600 px, and
    // applying the crop again would cut the wrong part.
    std::function<void()> restore = [&context, path = self->view_->source_path(),
                                     image = self->view_->image(),
                                     document = self->view_->document().to_state()] {
      (void)EditorWindow::open(context, path, image, document, OpenedPicture::DocumentCrop);
    };
    // A null picture skips the opening. The editor closes only once the pin is open; after any
    // failure it stays, with its document, and the user is told.
    if (!picture.isNull() &&
        context.services.open_editor_pin(context, std::move(picture), std::move(restore))) {
      self->close_later();
      return;
    }
    if (context.notifier)
      show_notification(*context.notifier, "Pin failed", "Could not open the pinned screenshot");
  });
}

void EditorWindow::confirm_delete_screenshot() {
  const std::string path = view_->source_path();
  // A window with no source path has no file to delete. While a question is open, a second request
  // is ignored.
  if (path.empty() || delete_confirmation_) return;
  QPointer<EditorWindow> self(this);
  delete_confirmation_ = open_confirmation_window(
      "editor-delete-confirmation",
      {.title = "Delete Screenshot", .message = fmt::format("Delete {}?", path), .confirm_label = "Delete"},
      [self, path](bool confirmed) {
        if (!self) return;
        if (QWidget* question = self->delete_confirmation_.data()) {
          // Cleared before the close, so that anything running during it finds no open question.
          self->delete_confirmation_ = nullptr;
          question->close();
        }
        // Deletes only if the window still shows the file that was named in the question.
        if (!confirmed || self->view_->source_path() != path) return;
        AppContext& context = self->context_;
        const bool show = settings_snapshot(context.state.settings).general.show_deletion_notifications;
        context.trace.line("editor", "delete " + path);
        // The context is captured apart from the window: the notices must be shown even if the
        // window is closed before the deletion ends.
        delete_capture_from_editor(
            app_history_store(context), self, path, HistoryItemKind::Screenshot, show,
            [self, &context](DeletionNotices result) {
              if (result.deleted && self) {
                // The entry is gone: the close has nothing to write back.
                self->view_->forget_source_path();
                self->close();
              }
              // Posted on the application and not on the window, which may just have been closed,
              // so the notices still appear.
              QTimer::singleShot(0, context.app, [&context, notices = std::move(result.notices)] {
                if (!context.notifier) return;
                for (const Notice& notice : notices)
                  show_notification(*context.notifier, notice.title, notice.message);
              });
            });
      },
      this);
}

}  // namespace kestrova
