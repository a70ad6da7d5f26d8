#include <fmt/format.h>

#include "app/capture/capture_coordinator_parts.h"
#include "app/system/desktop_services.h"
#include "app/system/platform_capability.h"
#include "common/sync/thread_check.h"

namespace kestrova {
using namespace coordinator_detail;

// ---- dispatch

void CaptureCoordinator::dispatch_capture_action(TrayIntent intent, const IntentEvent&) {
  KESTROVA_CHECK_UI_THREAD();
  using enum TrayIntent;
  context_.trace.line("dispatch", tray_intent_id(intent));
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
    case History:
      context_.services.open_history(context_);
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
      context_.services.open_video_editor(context_, std::nullopt);
      break;
    case StopRecording:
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
