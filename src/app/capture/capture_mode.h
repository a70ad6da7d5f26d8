#pragma once
// The kind of capture an overlay serves, and the title its failures are reported under.

#include <cstdint>
#include <string_view>

namespace kestrova {

namespace capture_mode {
inline constexpr std::uint8_t kArea = 0;
inline constexpr std::uint8_t kText = 1;
inline constexpr std::uint8_t kQrCode = 2;
inline constexpr std::uint8_t kTimer = 3;
inline constexpr std::uint8_t kScroll = 4;
inline constexpr std::uint8_t kRecording = 5;
inline constexpr std::uint8_t kEditorAttach = 6;
}  // namespace capture_mode

// "OCR Failed" (1), "Scan Failed" (2), "Recording failed" (5), "Capture Failed" for every other value.
[[nodiscard]] constexpr std::string_view capture_failure_title(std::uint8_t mode) {
  switch (mode) {
    case capture_mode::kText:
      return "OCR Failed";
    case capture_mode::kQrCode:
      return "Scan Failed";
    case capture_mode::kRecording:
      return "Recording failed";
    default:
      return "Capture Failed";
  }
}

}  // namespace kestrova
