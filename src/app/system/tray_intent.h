#pragma once
// The user commands shared by the tray menu, the global hotkeys, the `--intent` argument and second
// instances. The codes and ids are fixed: other processes and stored command lines use them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrova {

enum class TrayIntent : std::uint8_t {
  AllInOne = 0,
  CaptureScreen = 1,
  CaptureArea = 2,
  CaptureWindow = 3,
  ScrollCapture = 4,
  CaptureText = 5,
  ScanQrCode = 6,
  TimerCapture = 7,
  OpenInEditor = 8,
  OpenClipboardInEditor = 9,
  Pin = 10,
  RecordScreen = 11,
  RecordArea = 12,
  RecordWindow = 13,
  OpenInVideoEditor = 14,
  History = 15,
  ToggleDesktopIcons = 16,
  OpenSettings = 17,
  OpenAbout = 18,
  HideTrayIcon = 19,
  OpenIssues = 20,
  StopRecording = 21,
  Quit = 22,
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
