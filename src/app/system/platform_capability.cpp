#include "app/system/platform_capability.h"

namespace kestrova {

bool platform_supports(std::uint8_t capability) {
  return capability <= 17 && capability != 16;
}

bool intent_supported(TrayIntent intent) {
  using enum TrayIntent;
  switch (intent) {
    case kAllInOne:
      return platform_supports(capability::kAllInOne);
    case kCaptureScreen:
      return platform_supports(capability::kScreenCapture);
    case kCaptureArea:
      return platform_supports(capability::kAreaCapture);
    case kCaptureWindow:
      return platform_supports(capability::kWindowCapture);
    case kScrollCapture:
      return platform_supports(capability::kScrollCapture);
    case kCaptureText:
      return platform_supports(capability::kTextRecognition);
    case kScanQrCode:
      return platform_supports(capability::kQrCodeScan);
    case kTimerCapture:
      return platform_supports(capability::kTimerCapture);
    case kRecordScreen:
    case kRecordArea:
    case kStopRecording:
      return platform_supports(capability::kRecording);
    case kRecordWindow:
      return platform_supports(capability::kRecording) && platform_supports(capability::kWindowCapture);
    case kOpenInVideoEditor:
      return platform_supports(capability::kVideoEditor);
    case kToggleDesktopIcons:
      return platform_supports(capability::kDesktopIcons);
    default:
      return true;
  }
}

}  // namespace kestrova
