#pragma once
// The kind of capture an overlay serves, the all-in-one overlay's mode and target, and the title a capture's
// failures are reported under. The numbers are the ones the overlays and tests have always used.

#include <cstdint>
#include <string_view>

namespace kestrova {

enum class CaptureMode : std::uint8_t {
  Area = 0,
  Text = 1,
  QrCode = 2,
  Timer = 3,
  Scroll = 4,
  Recording = 5,
  EditorAttach = 6,
};

// The all-in-one overlay's mode.
enum class AllInOneMode : std::uint8_t { Screenshot = 0, Record = 1, Text = 2 };

// The all-in-one overlay's target; the settings remember it as "area", "window" or "screen".
enum class CaptureTarget : std::uint8_t { Area = 0, Window = 1, FullScreen = 2 };

// "OCR Failed" (Text), "Scan Failed" (QrCode), "Recording failed" (Recording), "Capture Failed" for every
// other mode.
[[nodiscard]] constexpr std::string_view capture_failure_title(CaptureMode mode) {
  switch (mode) {
    case CaptureMode::Text:
      return "OCR Failed";
    case CaptureMode::QrCode:
      return "Scan Failed";
    case CaptureMode::Recording:
      return "Recording failed";
    default:
      return "Capture Failed";
  }
}

}  // namespace kestrova
