// The video editor window: export and cloud upload.
#include "app/windows/video_editor/video_editor_window.h"

#include "app/windows/video_editor/video_editor_window_internal.h"

namespace kestrova {

// ---- export ----

void VideoEditorWindow::export_dialog() {
  // One dialog and one export at a time: dialog_open_ stays true until the dialog answers, so a
  // second request in between is dropped here.
  if (exporting_ || dialog_open_ || !project_path_) return;
  const bool gif = state().export_settings.format == "gif";
  const std::filesystem::path proposed = default_export_path(*project_path_, state().export_settings.format);
  std::filesystem::path folder = proposed.parent_path();
  const std::string remembered = settings_snapshot(context_.state.settings).save_locations.video;
  std::error_code error;
  // The remembered folder wins only if it is still a directory. The error_code overload turns a
  // failed lookup, such as an unreachable drive, into false instead of an exception, and the
  // proposed folder stays.
  if (!remembered.empty() && std::filesystem::is_directory(remembered, error)) folder = remembered;
  FileDialogRequest request{
      .mode = FileDialogMode::Save,
      .title = {},
      .filters = {gif ? FileFilter{"GIF Image", {"*.gif"}} : FileFilter{"MP4 Video", {"*.mp4"}}},
      .directory = folder.string(),
      .suggested_name =
          proposed.has_filename() ? proposed.filename().string() : (gif ? "export.gif" : "export.mp4"),
  };
  dialog_open_ = true;
  sync_widgets();
  QPointer<VideoEditorWindow> self(this);
  open_file_dialog(request, this).then(this, [self, gif](std::optional<std::string> chosen) {
    // The dialog answers later, and the window may have been destroyed by then; the QPointer is
    // null in that case.
    if (!self) return;
    self->dialog_open_ = false;
    if (!chosen) {
      self->sync_widgets();
      return;
    }
    const std::filesystem::path path(*chosen);
    // A bare file name has no parent path, and saving that would replace the remembered folder
    // with an empty one.
    if (path.has_parent_path()) {
      update_settings(self->context_.state.settings,
                      [folder = path.parent_path().string()](SettingsConfig& config) {
                        config.save_locations.video = folder;
                      });
    }
    self->start_export(export_output_path(path, gif));
  });
}

bool VideoEditorWindow::cloud_upload_configured() const {
  return settings_snapshot(context_.state.settings).cloud.upload_enabled();
}

void VideoEditorWindow::set_upload_after_export(bool on) {
  // Only switching on needs a configured cloud; switching off is accepted without one.
  if (on && !cloud_upload_configured()) {
    sync_widgets();  // the switch goes back off
    return;
  }
  upload_after_export_ = on;
  sync_widgets();
}

void VideoEditorWindow::update_export_setting(const std::function<void(ExportSettings&)>& change) {
  ExportSettings changed = state().export_settings;
  change(changed);
  // The caller's change runs on a copy, then update_export_settings carries it over to a second
  // copy of the current settings. When that returns false the editor state is not written at all.
  ExportSettings current = state().export_settings;
  if (!update_export_settings(current, changed)) return;
  edits_->change_without_history([&](VideoEditorState& s) { s.export_settings = current; });
}

void VideoEditorWindow::start_export(std::filesystem::path output) {
  // Checked again because the dialog's answer arrives some time after export_dialog made the same
  // test.
  if (exporting_ || !project_path_) return;
  std::optional<MusicSession> session;
  if (music_session_) {
    // Registration comes before any export field is touched, so a refusal can return with nothing
    // to roll back.
    auto registered = register_music_session(music_session_->project_folder);
    if (!registered) {
      if (context_.notifier) {
        show_notification_owned(*context_.notifier, "Could not export video",
                                music_session_refusal(music_session_->project_folder, registered.error()));
      }
      return;
    }
    session = std::move(*registered);
  }
  exporting_ = true;
  export_message_.reset();
  export_finished_ = false;
  export_view_ = {};
  // The counter and the cancel flag are new for each export and shared with the background job,
  // which can outlive the window; the job never has to reach into the window for them.
  export_counter_ = std::make_shared<std::atomic<std::uint32_t>>(0);
  export_cancel_ = std::make_shared<std::atomic<bool>>(false);
  export_started_at_ = std::chrono::steady_clock::now();
  export_ticker_.setInterval(100);
  // The timer is a member reused by later exports. Without the disconnect, each export would add
  // one more timeout handler.
  export_ticker_.disconnect();
  connect(&export_ticker_, &QTimer::timeout, this, [this] {
    if (!export_progress_tick()) export_ticker_.stop();
  });
  export_ticker_.start();
  context_.trace.line("video-editor", fmt::format("export {}", output.string()));
  sync_widgets();

  QPointer<VideoEditorWindow> self(this);
  ExportJob job{.state = state(), .project_path = *project_path_, .output_path = std::move(output)};
  // Read now, because job is moved into the background lambda below.
  const bool reveal = job.state.export_settings.open_in_finder;
  std::shared_ptr<Notifier> notifier = context_.notifier;
  // The lambda holds the window only as a QPointer and tests it on the main thread, where widgets
  // are destroyed. Everything the job itself needs is captured separately.
  run_in_background([self, job = std::move(job), counter = export_counter_, cancel = export_cancel_,
                     started = *export_started_at_, reveal, notifier, caches = context_.state.render_caches,
                     session = std::move(session)]() mutable {
    ExportCallbacks callbacks{
        .progress = [counter](float f) { counter->store(export_progress_count(f)); },
        .should_cancel = [cancel] { return cancel->load(); },
    };
    auto outcome = export_video(std::move(job), true, callbacks,
                                {.open_video = {}, .audio = {}, .caches = std::move(caches)});
    if (cancel->load()) {
      // A cancel that came as the job finished still wins: the finished file goes.
      if (outcome) {
        std::error_code ignored;
        std::filesystem::remove(*outcome, ignored);
      }
      outcome = std::unexpected(JobStop::cancelled());
    } else if (outcome) {
      // Uses the captured start time, since export_started_at_ belongs to the window and may be
      // gone by now.
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (notifier) {
        show_notification_owned(
            *notifier, "Export Complete",
            fmt::format("Video exported successfully in {}", export_duration_text(seconds)));
      }
      if (reveal) reveal_or_say(notifier, outcome->string());
    }
    // The registered session file is removed after success, failure and cancel alike, but only
    // once export_video has returned.
    if (session) {
      std::error_code ignored;
      std::filesystem::remove(session->session_file, ignored);
    }
    std::expected<std::filesystem::path, std::string> shown;
    if (outcome) {
      shown = std::move(*outcome);
    } else {
      shown = std::unexpected(export_stop_text(outcome.error()));
    }
    post_to_main_thread([self, outcome = std::move(shown)]() mutable {
      if (self) self->after_export(std::move(outcome));
    });
  });
}

bool VideoEditorWindow::export_progress_tick() {
  // False makes the ticker stop itself. After a cancel the progress view therefore stays as it was
  // until after_export resets it.
  if (!exporting_ || !export_counter_ || (export_cancel_ && export_cancel_->load())) return false;
  std::optional<double> elapsed;
  if (export_started_at_) elapsed = export_elapsed();
  // The namespace qualifier is needed: the member function of the same name would otherwise hide
  // the free one.
  kestrova::export_progress_tick(export_view_, export_counter_->load(), elapsed);
  sync_widgets();
  return true;
}

double VideoEditorWindow::export_elapsed() const {
  if (!export_started_at_) return 0;
  return std::max(
      std::chrono::duration<double>(std::chrono::steady_clock::now() - *export_started_at_).count(), 0.0);
}

void VideoEditorWindow::cancel_export() {
  if (!exporting_ || !export_cancel_) return;
  // This only raises the flag. exporting_ stays true until the job ends and after_export runs, so
  // no new export can start beside the one winding down.
  export_cancel_->store(true);
  export_message_.reset();
  export_finished_ = false;
  context_.trace.line("video-editor", "export cancel");
  sync_widgets();
}

// Runs on the main thread for every ending of the job while the window lives; a cancel arrives
// here as an error too.
void VideoEditorWindow::after_export(std::expected<std::filesystem::path, std::string> outcome) {
  exporting_ = false;
  export_ticker_.stop();
  export_view_ = {};
  export_started_at_.reset();
  export_message_ = outcome ? std::nullopt : std::optional<std::string>(outcome.error());
  context_.trace.line("video-editor",
                      outcome ? "export done" : fmt::format("export failed: {}", outcome.error()));
  if (outcome) {
    export_finished_ = true;
    export_finished_timer_.setSingleShot(true);
    export_finished_timer_.disconnect();
    connect(&export_finished_timer_, &QTimer::timeout, this, [this] {
      export_finished_ = false;
      sync_widgets();
    });
    // Starting a running timer restarts it, so a second success within 3 seconds still shows its
    // mark for the full time. If a new export begins meanwhile, the timeout merely clears a flag
    // that start_export has already cleared.
    export_finished_timer_.start(3000);
    // The switch is read when the export ends, so flipping it during the export still counts.
    if (upload_after_export_) start_cloud_upload(*outcome);
  }
  sync_widgets();
}

void VideoEditorWindow::start_cloud_upload(const std::filesystem::path& file) {
  if (upload_cancel_) upload_cancel_->store(true);  // an older upload's link would be stale
  // A new flag object per upload, because its address also identifies the upload when the result
  // comes back.
  upload_cancel_ = std::make_shared<std::atomic<bool>>(false);
  cloud_upload_ = CloudUpload::Uploading;
  cloud_link_.reset();
  QPointer<VideoEditorWindow> self(this);
  // The cloud settings are captured here, so a change made during the upload does not affect it.
  run_in_background(
      [self, file, cancel = upload_cancel_, cloud = settings_snapshot(context_.state.settings).cloud] {
        auto link = run_upload_job(file, cloud, cancel);
        post_to_main_thread([self, cancel, link = std::move(link)] {
          // A result is dropped if the window is gone, the upload was cancelled, or a newer upload
          // has put its own flag in upload_cancel_.
          if (!self || cancel->load() || self->upload_cancel_ != cancel) return;
          self->upload_cancel_.reset();
          self->cloud_upload_ = link ? CloudUpload::Uploaded : CloudUpload::Failed;
          if (link) self->cloud_link_ = *link;
          self->context_.trace.line("video-editor",
                                    link ? "upload done" : fmt::format("upload failed: {}", link.error()));
          self->sync_widgets();
        });
      });
}

void VideoEditorWindow::cancel_cloud_upload() {
  // The running job keeps its own reference to the flag, so it still sees the cancel after the
  // window lets go of it below.
  if (upload_cancel_) upload_cancel_->store(true);
  upload_cancel_.reset();
  cloud_upload_ = CloudUpload::Idle;
  sync_widgets();
}

void VideoEditorWindow::copy_cloud_link() {
  if (!cloud_link_) return;
  write_clipboard_text(*cloud_link_);
  cloud_link_copied_at_ = std::chrono::steady_clock::now();
  // Refreshes 100 ms after the 2 second span of cloud_link_recently_copied has passed, so the
  // widgets can drop the copied state.
  QTimer::singleShot(std::chrono::milliseconds(2100), this, [this] { sync_widgets(); });
  sync_widgets();
}

void VideoEditorWindow::open_cloud_link() {
  if (!cloud_link_) return;
  if (context_.services.open_url) context_.services.open_url(context_, *cloud_link_);
  sync_widgets();
}

bool VideoEditorWindow::cloud_link_recently_copied() const {
  return cloud_link_copied_at_ &&
         std::chrono::steady_clock::now() - *cloud_link_copied_at_ < std::chrono::seconds(2);
}

void VideoEditorWindow::show_export_popover() {
  // Asking again while the popover is open closes it. EditorPopover sets WA_DeleteOnClose, so it
  // is not deleted here.
  if (export_popover_) {
    export_popover_->close();
    return;
  }
  auto* popover = new ExportPopover(*this);
  export_popover_ = popover;
  popover->adjustSize();
  // The popover is a top-level popup and needs screen coordinates. Its right edge lines up with
  // the indicator's, 4 px below it: with that edge at x = 1000 and a width of 256, it opens at x =
  // 744.
  const QPoint below =
      export_indicator_->mapToGlobal(QPoint(export_indicator_->width(), export_indicator_->height() + 4));
  popover->move(below.x() - popover->width(), below.y());
  popover->show();
}

}  // namespace kestrova
