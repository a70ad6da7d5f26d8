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
      intent_supported(intent, [this](std::uint8_t capability) { return supports(capability); });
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
      start_area_capture(capture_mode::kArea);
      break;
    case kCaptureWindow:
      start_window_capture(capture_mode::kArea);
      break;
    case kScrollCapture:
      if (!SCROLL_CAPTURE_ACTIVE)
        start_capture_if_supported(capture_mode::kScroll, capability::kScrollCapture);
      break;
    case kCaptureText:
      start_capture_if_supported(capture_mode::kText, capability::kTextRecognition);
      break;
    case kScanQrCode:
      start_capture_if_supported(capture_mode::kQrCode, capability::kQrCodeScan);
      break;
    case kTimerCapture:
      if (!TIMER_CAPTURE_BUSY) start_capture_if_supported(capture_mode::kTimer, capability::kTimerCapture);
      break;
    case kRecordScreen:
      start_recording_selection(kTargetScreen);
      break;
    case kRecordArea:
      start_recording_selection(kTargetArea);
      break;
    case kRecordWindow:
      start_recording_selection(kTargetWindow);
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

bool CaptureCoordinator::common_refusals(std::uint8_t mode) {
  if (desktop_icons_closed()) return true;
  return mode != capture_mode::kEditorAttach && attach_edge_ != kNoAttach;
}

void CaptureCoordinator::start_capture_if_supported(std::uint8_t mode, std::uint8_t capability) {
  if (supports(capability)) {
    start_area_capture(mode);
  } else {
    notify("Not available", "This capture mode is not supported on this platform");
  }
}

}  // namespace kestrova
