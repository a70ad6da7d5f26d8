// The video editor's subtitle generation and removal: the speech-to-text run in the background, its
// reports applied on the main thread in the order sent.

#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include <QPointer>

#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/system/media_audio_tools.h"
#include "app/system/notifications.h"
#include "app/video/project/project_folder.h"
#include "app/windows/video_editor/video_editor_window.h"

namespace kestrova {

// Idle and Failed share the plain label, so after a failure the button offers a new run. While a
// run is on, the percentage is shown, for example "Generating (42%)".
std::string transcription_button_label(const TranscriptionStatus& status) {
  switch (status.kind) {
    case TranscriptionStatus::Kind::DownloadingModel:
      return fmt::format("Downloading model ({}%)", status.percent);
    case TranscriptionStatus::Kind::Generating:
      return fmt::format("Generating ({}%)", status.percent);
    case TranscriptionStatus::Kind::Idle:
    case TranscriptionStatus::Kind::Failed:
      break;
  }
  return "Generate Subtitles";
}

// The status kind is what marks a run as active. generate_subtitles() and
// set_transcription_model() both refuse to act while this is true.
bool VideoEditorWindow::transcribing() const {
  return transcription_status_.kind == TranscriptionStatus::Kind::DownloadingModel ||
         transcription_status_.kind == TranscriptionStatus::Kind::Generating;
}

// Checks on the main thread, then hands a self-contained request to a background task. Each update
// of that task is posted back and ends in apply_transcription_message(), which moves the status
// on.
void VideoEditorWindow::generate_subtitles() {
  if (transcribing() || !project_path_) return;
  // Told before anything is fetched: without the program a model download would only end in failure.
  std::error_code error;
  // A program set in the options wins over the one whisper_executable_path() finds.
  const std::optional<std::filesystem::path> program =
      options_.transcription.program ? options_.transcription.program : whisper_executable_path();
  // The error_code overload reports a missing or unreadable path as false instead of throwing.
  if (!program || !std::filesystem::is_regular_file(*program, error)) {
    context_.trace.line("video-editor", "transcribe: no speech-to-text program");
    if (context_.notifier)
      show_notification_owned(*context_.notifier, "Whisper not installed",
                              "The transcription engine is not bundled with this build.");
    return;
  }
  // Set before the background task starts, so a second call is already turned away by
  // transcribing().
  transcription_status_ = {.kind = TranscriptionStatus::Kind::Generating, .percent = 0, .message = {}};
  context_.trace.line("video-editor", fmt::format("transcribe {}", transcription_model_));
  const std::string trimmed = [&] {
    const std::size_t first = transcription_prompt_.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    // The last search cannot fail once the first has found a character. For "  hi \n", first is 2
    // and the last match is 3, so the length is 3 + 1 - 2 = 2.
    return transcription_prompt_.substr(first, transcription_prompt_.find_last_not_of(" \t\r\n") + 1 - first);
  }();
  // The event is shared with the request, so it stays alive for the run even after this member is
  // reset. If it cannot be created, the run still starts, but cancel_transcription() has nothing
  // to signal.
  if (auto made = platform::WakeEvent::create())
    transcription_cancel_ = std::make_shared<platform::WakeEvent>(std::move(*made));
  else
    transcription_cancel_.reset();
  TranscriptionRequest request{.recording = *project_path_,
                               .model = transcription_model_,
                               .prompt = trimmed.empty() ? std::nullopt : std::optional(trimmed),
                               .cancel = transcription_cancel_};
  // A copy, so filling in the default decoder leaves the window's options unchanged.
  TranscriptionTools tools = options_.transcription;
  if (!tools.decode) tools.decode = media_audio_tools().decode;
  QPointer<VideoEditorWindow> self(this);
  std::shared_ptr<Notifier> notifier = context_.notifier;
  run_in_background([self, notifier, request = std::move(request), tools = std::move(tools)] {
    run_transcription(request, tools, [&](const TranscriptionUpdate& update) {
      // The update is copied because this task may run after the callback has returned. `self` is
      // tested inside the task, on the main thread, where the window may be gone by then.
      post_to_main_thread([self, notifier, update] {
        // The outcome is told even when the editor has closed meanwhile.
        if (update.kind == TranscriptionUpdate::Kind::Finished && notifier) {
          if (update.error)
            show_notification_owned(*notifier, "Transcription failed", *update.error);
          else
            show_notification_owned(*notifier, "Subtitles ready",
                                    fmt::format("{} segments transcribed.", update.segments));
        }
        if (self) self->apply_transcription_message(update);
      });
    });
  });
  sync_widgets();
}

void VideoEditorWindow::apply_transcription_message(const TranscriptionUpdate& update) {
  switch (update.kind) {
    case TranscriptionUpdate::Kind::Downloading:
      transcription_status_ = {
          .kind = TranscriptionStatus::Kind::DownloadingModel, .percent = update.percent, .message = {}};
      break;
    case TranscriptionUpdate::Kind::Generating:
      transcription_status_ = {
          .kind = TranscriptionStatus::Kind::Generating, .percent = update.percent, .message = {}};
      break;
    case TranscriptionUpdate::Kind::Cancelled:
      // The run is over, so a later cancel_transcription() finds no event and does nothing.
      transcription_cancel_.reset();
      transcription_status_ = {};
      context_.trace.line("video-editor", "transcribe cancelled");
      break;
    case TranscriptionUpdate::Kind::Finished:
      transcription_cancel_.reset();
      if (update.error)
        transcription_status_ = {
            .kind = TranscriptionStatus::Kind::Failed, .percent = 0, .message = *update.error};
      else
        transcription_status_ = {};
      context_.trace.line("video-editor", update.error ? fmt::format("transcribe failed: {}", *update.error)
                                                       : fmt::format("transcribed {}", update.segments));
      // Reached on failure as well as success, so the summaries and the project are read again
      // either way. A cancelled run skips this.
      refresh_data_summaries();
      if (project_path_) restart_project_load();
      break;
  }
  sync_widgets();
}

// Only signals the event. The status stays as it is until the run's closing update arrives on the
// main thread.
void VideoEditorWindow::cancel_transcription() {
  if (transcription_cancel_) transcription_cancel_->signal();
}

// Refused during a run, whose request already holds its own copy of the model name. Otherwise the
// status is reset too, which drops a failure left by an earlier run.
void VideoEditorWindow::set_transcription_model(std::string model) {
  if (transcribing()) return;
  transcription_model_ = std::move(model);
  transcription_status_ = {};
  sync_widgets();
}

void VideoEditorWindow::delete_subtitles() {
  if (!project_path_) return;
  std::error_code ignored;
  // A file that is already gone is no error here, and this overload reports other failures through
  // the code instead of throwing.
  std::filesystem::remove(subtitle_data_path(*project_path_), ignored);
  refresh_data_summaries();
  restart_project_load();
  sync_widgets();
}

}  // namespace kestrova
