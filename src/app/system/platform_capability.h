#pragma once
// Which features this platform offers, by capability code, and whether an intent can run here. Callers
// hide or refuse what is missing instead of failing later.

#include <cstdint>
#include <functional>

#include "app/system/tray_intent.h"

namespace kestrova {

// Capability codes (one byte). 15 is named by the code that tests it.
namespace capability {
inline constexpr std::uint8_t kScreenCapture = 0;
inline constexpr std::uint8_t kAreaCapture = 1;
inline constexpr std::uint8_t kWindowCapture = 2;
inline constexpr std::uint8_t kTextRecognition = 3;
inline constexpr std::uint8_t kQrCodeScan = 4;
inline constexpr std::uint8_t kTimerCapture = 5;
inline constexpr std::uint8_t kScrollCapture = 6;
inline constexpr std::uint8_t kAllInOne = 7;
inline constexpr std::uint8_t kRecording = 8;
inline constexpr std::uint8_t kVideoEditor = 9;
inline constexpr std::uint8_t kDesktopIcons = 10;
inline constexpr std::uint8_t kFreezeScreen = 11;
inline constexpr std::uint8_t kDisplayChoice = 12;
inline constexpr std::uint8_t kPrinting = 13;
inline constexpr std::uint8_t kDesktopWallpaper = 14;
inline constexpr std::uint8_t kColorPicker = 17;
}  // namespace capability

// True for 0 to 15 and 17; false for 16 and every other code.
[[nodiscard]] bool platform_supports(std::uint8_t capability);

// True when the intent needs no capability (codes without one, and any code past the list); otherwise
// whether the platform has what it needs. "record-window" needs recording and window capture.
[[nodiscard]] bool intent_supported(TrayIntent intent);
// The same against `supports` in place of `platform_supports`.
[[nodiscard]] bool intent_supported(TrayIntent intent, const std::function<bool(std::uint8_t)>& supports);

}  // namespace kestrova
