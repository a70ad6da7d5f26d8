#pragma once
// The user commands shared by the tray menu, the global hotkeys, the `--intent` argument and second
// instances. The codes and ids are fixed: other processes and stored command lines use them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

enum class TrayIntent : std::uint8_t {
  kAllInOne = 0,
  kCaptureScreen = 1,
  kCaptureArea = 2,
  kCaptureWindow = 3,
  kScrollCapture = 4,
  kCaptureText = 5,
  kScanQrCode = 6,
  kTimerCapture = 7,
  kOpenInEditor = 8,
  kOpenClipboardInEditor = 9,
  kPin = 10,
  kRecordScreen = 11,
  kRecordArea = 12,
  kRecordWindow = 13,
  kOpenInVideoEditor = 14,
  kHistory = 15,
  kToggleDesktopIcons = 16,
  kOpenSettings = 17,
  kOpenAbout = 18,
  kHideTrayIcon = 19,
  kOpenIssues = 20,
  kStopRecording = 21,
  kQuit = 22,
};

inline constexpr std::size_t kTrayIntentCount = 23;

// Ids in code order.
inline constexpr std::array<std::string_view, kTrayIntentCount> kTrayIntentIds = {
    "all-in-one",   "capture-screen",       "capture-area",  "capture-window", "scroll-capture",
    "capture-text", "scan-qr-code",         "timer-capture", "open-in-editor", "open-clipboard-in-editor",
    "pin",          "record-screen",        "record-area",   "record-window",  "open-in-video-editor",
    "history",      "toggle-desktop-icons", "open-settings", "open-about",     "hide-tray-icon",
    "open-issues",  "stop-recording",       "quit",
};

// The id of a known intent; "" for a code outside the list.
[[nodiscard]] std::string_view tray_intent_id(TrayIntent intent);

// Exact, case-sensitive lookup of an id.
[[nodiscard]] std::optional<TrayIntent> tray_intent_from_id(std::string_view id);

}  // namespace kestrova
