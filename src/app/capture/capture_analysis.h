#pragma once
// Text recognition and QR scanning of a captured area: the capture (a file in a private folder of its
// own) is handed to the daemon's "ocr" or "qrcode" module, the answer becomes a notification and, when
// something was found, the clipboard's text. Nothing is kept: the capture and the prepared picture are
// removed once the daemon answered, whichever way.
//
// Threads: `analyze_capture` blocks on image work and the daemon (background threads only); the outcome
// is applied on the main thread.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/capture/capture_mode.h"

namespace kestrova {

class DaemonClient;

struct AnalysisOutcome {
  std::string title;
  std::string message;
  std::optional<std::string> clipboard_text;  // with it the notification is transient
};

// White space (Unicode's) cut from both ends.
[[nodiscard]] std::string trim_white_space(std::string_view text);

// Text prepares the picture first and falls back to the capture itself when that fails; QrCode reads the
// capture as it is. Removes the prepared picture, then the capture.
[[nodiscard]] AnalysisOutcome analyze_capture(const std::filesystem::path& capture, DaemonClient& daemon,
                                              CaptureMode mode);

}  // namespace kestrova
