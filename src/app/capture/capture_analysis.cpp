/*
 * Asks the daemon for the QR code or the text in a captured picture and words the answer for the
 * user. Both scans go through one request helper that yields either a string or an error text; the
 * error goes to stderr, while the user gets a fixed message. Clipboard text is set only when
 * something other than white space was found. The capture is deleted after the scan, so callers
 * must not use its path again.
 */
#include "app/capture/capture_analysis.h"

#include <cstdio>

#include <fmt/format.h>
#include <QString>

#include "app/capture/capture_mode.h"
#include "app/capture/ocr_image.h"
#include "app/daemon/daemon_client.h"
#include "platform/fs/exclusive_file.h"

namespace kestrova {
namespace fs = std::filesystem;
namespace {

// The text of `key` in the daemon's answer, after starting it when needed.
std::expected<std::string, std::string> ask_text(DaemonClient& daemon, std::string_view module,
                                                 std::string_view method, const fs::path& image,
                                                 std::string_view key) {
  if (auto started = daemon.ensure_running(); !started) return std::unexpected(started.error().display());
  auto answer = daemon.request(module, method, Json{{"imagePath", image.string()}});
  if (!answer) return std::unexpected(answer.error().display());
  // Checked step by step, so an answer of another shape becomes an error text and never reaches
  // the string conversion below.
  if (!answer->is_object() || !answer->contains(key) || !(*answer)[key].is_string()) {
    return std::unexpected(fmt::format("missing field `{}`", key));
  }
  return (*answer)[key].get<std::string>();
}

AnalysisOutcome scan_qr_code(const fs::path& capture, DaemonClient& daemon) {
  auto payload = ask_text(daemon, "qrcode", "detect", capture, "payload");
  if (!payload) {
    std::fputs(fmt::format("[qrcode] detect failed: {}\n", payload.error()).c_str(), stderr);
    return {"Scan Failed", "Failed to scan QR code from the image", std::nullopt};
  }
  std::string trimmed = trim_white_space(*payload);
  // A blank payload counts as no code, so the clipboard is left alone.
  if (trimmed.empty())
    return {"No QR Code Found", "No QR code was detected in the selected area", std::nullopt};
  return {"QR Code Copied", "QR code value has been copied to clipboard", std::move(trimmed)};
}

AnalysisOutcome recognize_text(const fs::path& capture, DaemonClient& daemon) {
  const std::optional<fs::path> processed = prepare_ocr_image(capture);
  auto text = ask_text(daemon, "ocr", "recognize", processed.value_or(capture), "text");
  // Removed before the answer is examined, so the failure return leaves no prepared picture behind
  // either.
  if (processed) (void)platform::remove_file(*processed);
  if (!text) {
    std::fputs(fmt::format("[ocr] recognize failed: {}\n", text.error()).c_str(), stderr);
    return {"OCR Failed", "Failed to extract text from the image", std::nullopt};
  }
  std::string trimmed = trim_white_space(*text);
  if (trimmed.empty()) return {"No Text Found", "No text was detected in the selected area", std::nullopt};
  return {"Text copied", "Recognized text has been copied to the clipboard", std::move(trimmed)};
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  // The size is passed along because a string view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
}

AnalysisOutcome analyze_capture(const fs::path& capture, DaemonClient& daemon, CaptureMode mode) {
  // Any mode other than QrCode is treated as text recognition.
  AnalysisOutcome outcome =
      mode == CaptureMode::QrCode ? scan_qr_code(capture, daemon) : recognize_text(capture, daemon);
  (void)platform::remove_file(capture);
  return outcome;
}

}  // namespace kestrova
