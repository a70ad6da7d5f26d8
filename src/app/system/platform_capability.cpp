#include "app/system/platform_capability.h"

#include <utility>

namespace kestrova {

bool platform_supports(Capability capability) {
  const std::uint8_t code = std::to_underlying(capability);
  return code <= 17 && code != 16;
}

bool intent_supported(TrayIntent intent) {
  return intent_supported(intent, platform_supports);
}

bool intent_supported(TrayIntent intent, const std::function<bool(Capability)>& supports) {
  using enum TrayIntent;
  switch (intent) {
    case kAllInOne:
      return supports(Capability::AllInOne);
    case kCaptureScreen:
      return supports(Capability::ScreenCapture);
    case kCaptureArea:
      return supports(Capability::AreaCapture);
    case kCaptureWindow:
      return supports(Capability::WindowCapture);
    case kScrollCapture:
      return supports(Capability::ScrollCapture);
    case kCaptureText:
      return supports(Capability::TextRecognition);
    case kScanQrCode:
      return supports(Capability::QrCodeScan);
    case kTimerCapture:
      return supports(Capability::TimerCapture);
    case kRecordScreen:
    case kRecordArea:
    case kStopRecording:
      return supports(Capability::Recording);
    case kRecordWindow:
      return supports(Capability::Recording) && supports(Capability::WindowCapture);
    case kOpenInVideoEditor:
      return supports(Capability::VideoEditor);
    case kToggleDesktopIcons:
      return supports(Capability::DesktopIcons);
    default:
      return true;
  }
}

}  // namespace kestrova
