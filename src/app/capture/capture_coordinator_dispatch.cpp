#include <fmt/format.h>

#include "app/capture/capture_coordinator_parts.h"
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
    case kAllInOne:
      start_all_in_one();
      break;
    case kCaptureScreen:
      start_whole_screen();
      break;
    case kCaptureArea:
      start_area_capture(CaptureMode::Area);
      break;
    case kCaptureWindow:
      start_window_capture(CaptureMode::Area);
      break;
    case kScrollCapture:
      if (!SCROLL_CAPTURE_ACTIVE) start_capture_if_supported(CaptureMode::Scroll, Capability::ScrollCapture);
      break;
    case kCaptureText:
      start_capture_if_supported(CaptureMode::Text, Capability::TextRecognition);
      break;
    case kScanQrCode:
      start_capture_if_supported(CaptureMode::QrCode, Capability::QrCodeScan);
      break;
    case kTimerCapture:
      if (!TIMER_CAPTURE_BUSY) start_capture_if_supported(CaptureMode::Timer, Capability::TimerCapture);
      break;
    case kRecordScreen:
      start_recording_selection(CaptureTarget::FullScreen);
      break;
    case kRecordArea:
      start_recording_selection(CaptureTarget::Area);
      break;
    case kRecordWindow:
      start_recording_selection(CaptureTarget::Window);
      break;
    case kHistory:
      context_.services.open_history(context_);
      break;
    case kToggleDesktopIcons:
      toggle_icons();
      break;
    case kOpenSettings:
      context_.services.open_settings(context_, 0);
      break;
    case kOpenAbout:
      context_.services.open_settings(context_, 8);
      break;
    case kOpenInVideoEditor:
      context_.services.open_video_editor(context_, std::nullopt);
      break;
    case kStopRecording:
      // Only a running recording has a control window to stop it; none exists without recordings.
      if (services_.recording_is_active && services_.recording_is_active()) {
        context_.services.open_recording_control(context_);
      }
      break;
    case kQuit:
      quit();
      break;
    default:
      // File pickers, the clipboard editor, hiding the tray icon and the issue page belong to the shell.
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
