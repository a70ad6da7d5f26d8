/*
 * Turns a tray intent into the start of a capture, a picker, or a call to one of the shell's
 * services. Intents the session cannot support are refused with a notice before the choice is
 * made, and modes that are already running are skipped without one. The slower paths leave the
 * main thread or wait for an answer, then come back to it through a weak handle, so they do
 * nothing once the coordinator is gone. The file picker also keeps a flag between its opening and
 * its answer, which holds off a second picker.
 */
#include <fmt/format.h>

#include "app/capture/capture_coordinator_parts.h"
#include "app/capture/capture_files.h"
#include "app/capture/clipboard_image.h"
#include "app/capture/screenshot_jobs.h"
#include "app/system/clipboard.h"
#include "app/system/desktop_services.h"
#include "app/system/platform_capability.h"
#include "app/ui/file_dialog.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

// ---- dispatch

void CaptureCoordinator::dispatch_capture_action(TrayIntent intent, const IntentEvent& event) {
  KESTROVA_CHECK_UI_THREAD();
  using enum TrayIntent;
  context_.trace.line("dispatch", tray_intent_id(intent));
  // Every window this intent shows activated, now or once it is ready, carries the event's time.
  note_user_event_time(event.user_time);
  // Asked once for the whole intent, before anything starts, so a refused intent changes no
  // capture state and leaves a running cycle alone.
  const bool supported =
      intent_supported(intent, [this](Capability capability) { return supports(capability); });
  if (!supported) {
    notify("Not available", "This action is not supported in the current desktop session");
    return;
  }
  switch (intent) {
    case AllInOne:
      start_all_in_one();
      break;
    case CaptureScreen:
      start_whole_screen();
      break;
    case CaptureArea:
      start_area_capture(CaptureMode::Area);
      break;
    case CaptureWindow:
      start_window_capture(CaptureMode::Area);
      break;
    case ScrollCapture:
      // While a scrolling capture runs, a repeated intent is dropped here; starting another would
      // go on to the area overlays.
      if (!SCROLL_CAPTURE_ACTIVE) start_capture_if_supported(CaptureMode::Scroll, Capability::ScrollCapture);
      break;
    case CaptureText:
      start_capture_if_supported(CaptureMode::Text, Capability::TextRecognition);
      break;
    case ScanQrCode:
      start_capture_if_supported(CaptureMode::QrCode, Capability::QrCodeScan);
      break;
    case TimerCapture:
      if (!TIMER_CAPTURE_BUSY) start_capture_if_supported(CaptureMode::Timer, Capability::TimerCapture);
      break;
    case RecordScreen:
      start_recording_selection(CaptureTarget::FullScreen);
      break;
    case RecordArea:
      start_recording_selection(CaptureTarget::Area);
      break;
    case RecordWindow:
      start_recording_selection(CaptureTarget::Window);
      break;
    case OpenInEditor:
    case Pin:
      open_file_picker(intent);
      break;
    case OpenClipboardInEditor:
      open_clipboard_in_editor();
      break;
    case History:
      context_.services.open_history(context_, event.tray_bounds);
      break;
    case ToggleDesktopIcons:
      toggle_icons();
      break;
    case OpenSettings:
      context_.services.open_settings(context_, 0);
      break;
    case OpenAbout:
      context_.services.open_settings(context_, 8);
      break;
    case OpenInVideoEditor:
      open_file_picker(intent);
      break;
    case StopRecording:
      // An unbound service counts as no recording, so the intent then does nothing.
      if (services_.recording_is_active && services_.recording_is_active()) {
        context_.services.stop_recording(context_);
      }
      break;
    case OpenIssues:
      if (services_.open_url) services_.open_url(kIssuePageUrl);
      break;
    case Quit:
      quit();
      break;
    default:
      // File pickers, the clipboard editor and hiding the tray icon belong to the shell.
      report_unavailable(context_, "capture", fmt::format("the action \"{}\"", tray_intent_id(intent)),
                         fmt::format("action {}", tray_intent_id(intent)));
      break;
  }
}

// Each intent supplies a title, filters and an action for the chosen path; the dialog and its
// answer are handled once for all of them. An intent without an entry returns before the flag is
// set, so it cannot block later pickers.
void CaptureCoordinator::open_file_picker(TrayIntent intent) {
  // One picker of the tray's file kinds at a time; a second ask while one is open does nothing.
  if (file_picker_open_) return;
  FileDialogRequest request;
  std::function<void(std::string)> open_chosen;
  switch (intent) {
    case TrayIntent::OpenInEditor:
      request.title = "Open in Editor";
      request.filters = {{"Supported files", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.bmp"}}};
      // Holds a plain pointer to the coordinator, so it may run only while a locked handle keeps
      // the object alive, as the posted closure below does.
      open_chosen = [this](std::string path) {
        context_.services.open_image_editor(context_, std::move(path), /*activate=*/false);
      };
      break;
    case TrayIntent::Pin:
      request.title = "Pin Image";
      request.filters = {{"Supported files", {"*.png", "*.jpg", "*.jpeg", "*.webp", "*.gif", "*.bmp"}}};
      open_chosen = [this](std::string path) { context_.services.open_pin(context_, std::move(path)); };
      break;
    case TrayIntent::OpenInVideoEditor:
      request.title = "Open in Video Editor";
      request.filters = {{"Recordings", {"*.kestrova", "*.mp4", "*.mov", "*.webm"}}};
      open_chosen = [this](std::string path) {
        context_.services.open_video_editor(context_, std::move(path));
      };
      break;
    default:
      return;
  }
  // Set before the dialog opens, so an intent that arrives while it is up is turned away at the
  // top.
  file_picker_open_ = true;
  context_.trace.line("picker", request.title);
  auto answer = open_file_dialog(request);
  // A synchronous continuation runs on whichever thread finishes the future, so it touches no
  // member itself and only posts the answer to the main thread.
  answer.then(QtFuture::Launch::Sync, [self = weak_from_this(), open_chosen = std::move(open_chosen)](
                                          std::optional<std::string> chosen) {
    post_to_main_thread([self, open_chosen, chosen = std::move(chosen)]() mutable {
      auto coordinator = self.lock();
      if (!coordinator) return;
      // Cleared before the answer is looked at: a cancelled dialog gives no path, and the flag
      // would otherwise stay set and refuse every later picker.
      coordinator->file_picker_open_ = false;
      if (chosen && open_chosen) open_chosen(std::move(*chosen));
    });
  });
}

void CaptureCoordinator::open_clipboard_in_editor() {
  // Read here on the main thread, before any job starts. An empty clipboard ends the action with a
  // log line and no notice to the user.
  std::optional<std::string> png = read_clipboard_png();
  if (!png) {
    fmt::print(stderr, "[editor] clipboard has no image\n");
    return;
  }
  // The name comes from the settings, so the path is worked out here and the background job gets
  // only finished values: the image bytes and the target.
  const std::filesystem::path target =
      capture_target_path(screenshot_record_name(context_.state.settings), pictures_folder());
  in_background([png = std::move(*png), target] { return save_clipboard_image(png, target); },
                [](CaptureCoordinator& self, std::expected<std::filesystem::path, Error> saved) {
                  // Back on the main thread with either the saved path or an error. A failed save
                  // is logged and shown to the user, and no editor opens for it.
                  if (!saved) {
                    const std::string text = saved.error().display();
                    fmt::print(stderr, "[editor] {}\n", text);
                    self.notify("Clipboard Image Not Saved", text);
                    return;
                  }
                  self.context_.services.open_image_editor(self.context_, saved->string(),
                                                           /*activate=*/false);
                });
}

// True means the capture must not start. Closed desktop icons refuse every mode. A pending attach
// request refuses the rest: with an edge of 2 waiting, Area is refused while EditorAttach goes
// ahead.
bool CaptureCoordinator::common_refusals(CaptureMode mode) {
  if (desktop_icons_closed()) return true;
  return mode != CaptureMode::EditorAttach && attach_edge_ != kNoAttach;
}

void CaptureCoordinator::start_capture_if_supported(CaptureMode mode, Capability capability) {
  if (supports(capability)) {
    start_area_capture(mode);
  } else {
    notify("Not available", "This capture mode is not supported on this platform");
  }
}

}  // namespace kestrova
