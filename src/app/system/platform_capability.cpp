/*
 * Maps a tray intent to the capabilities it needs and puts them to a predicate. The one-argument
 * form passes the built-in code test, so both forms share one table.
 */
#include "app/system/platform_capability.h"

#include <utility>

namespace kestrova {

bool platform_supports(Capability capability) {
  const std::uint8_t code = std::to_underlying(capability);
  // Tests the raw code, so values without a name are answered too: 15 gives true, 16 and 18 give
  // false.
  return code <= 17 && code != 16;
}

bool intent_supported(TrayIntent intent) {
  return intent_supported(intent, platform_supports);
}

bool intent_supported(TrayIntent intent, const std::function<bool(Capability)>& supports) {
  using enum TrayIntent;
  switch (intent) {
    case AllInOne:
      return supports(Capability::AllInOne);
    case CaptureScreen:
      return supports(Capability::ScreenCapture);
    case CaptureArea:
      return supports(Capability::AreaCapture);
    case CaptureWindow:
      return supports(Capability::WindowCapture);
    case ScrollCapture:
      return supports(Capability::ScrollCapture);
    case CaptureText:
      return supports(Capability::TextRecognition);
    case ScanQrCode:
      return supports(Capability::QrCodeScan);
    case TimerCapture:
      return supports(Capability::TimerCapture);
    case RecordScreen:
    case RecordArea:
    case StopRecording:
      return supports(Capability::Recording);
    case RecordWindow:
      return supports(Capability::Recording) && supports(Capability::WindowCapture);
    case OpenInVideoEditor:
      return supports(Capability::VideoEditor);
    case ToggleDesktopIcons:
      return supports(Capability::DesktopIcons);
    // An intent not listed above counts as supported, so a new one that needs a capability must
    // get its own case.
    default:
      return true;
  }
}

}  // namespace kestrova
