#pragma once
// Which features this platform offers, by capability code, and whether an intent can run here. Callers
// hide or refuse what is missing instead of failing later.

#include <cstdint>
#include <functional>

#include "app/system/tray_intent.h"

namespace kestrova {

// Capability codes (one byte). 15 is named by the code that tests it; 16 is no capability of this platform.
enum class Capability : std::uint8_t {
  ScreenCapture = 0,
  AreaCapture = 1,
  WindowCapture = 2,
  TextRecognition = 3,
  QrCodeScan = 4,
  TimerCapture = 5,
  ScrollCapture = 6,
  AllInOne = 7,
  Recording = 8,
  VideoEditor = 9,
  DesktopIcons = 10,
  FreezeScreen = 11,
  DisplayChoice = 12,
  Printing = 13,
  DesktopWallpaper = 14,
  ColorPicker = 17,
};

// True for codes 0 to 15 and 17; false for 16 and every other code.
[[nodiscard]] bool platform_supports(Capability capability);

// True when the intent needs no capability (codes without one, and any code past the list); otherwise
// whether the platform has what it needs. "record-window" needs recording and window capture.
[[nodiscard]] bool intent_supported(TrayIntent intent);
// The same against `supports` in place of `platform_supports`.
[[nodiscard]] bool intent_supported(TrayIntent intent, const std::function<bool(Capability)>& supports);

}  // namespace kestrova
