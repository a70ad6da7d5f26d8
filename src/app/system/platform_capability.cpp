#include "app/system/platform_capability.h"

namespace kestrova {

bool platform_supports(std::uint8_t capability) {
  return capability <= 17 && capability != 16;
}

bool intent_supported(TrayIntent intent) {
  return intent_supported(intent, platform_supports);
}

bool intent_supported(TrayIntent intent, const std::function<bool(std::uint8_t)>& supports) {
  using enum TrayIntent;
  switch (intent) {
    case kAllInOne:
      return supports(capability::kAllInOne);
    case kCaptureScreen:
      return supports(capability::kScreenCapture);
    case kCaptureArea:
      return supports(capability::kAreaCapture);
    case kCaptureWindow:
      return supports(capability::kWindowCapture);
    case kScrollCapture:
      return supports(capability::kScrollCapture);
    case kCaptureText:
      return supports(capability::kTextRecognition);
    case kScanQrCode:
      return supports(capability::kQrCodeScan);
    case kTimerCapture:
      return supports(capability::kTimerCapture);
    case kRecordScreen:
    case kRecordArea:
    case kStopRecording:
      return supports(capability::kRecording);
    case kRecordWindow:
      return supports(capability::kRecording) && supports(capability::kWindowCapture);
    case kOpenInVideoEditor:
      return supports(capability::kVideoEditor);
    case kToggleDesktopIcons:
      return supports(capability::kDesktopIcons);
    default:
      return true;
  }
}

}  // namespace kestrova
