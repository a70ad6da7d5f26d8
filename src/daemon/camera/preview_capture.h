#pragma once
// The camera bubble's own camera: one capture per opening, a reader thread that opens the chosen camera
// at the size the configuration asks for (no other size is tried), reports once how the start went
// (that report answers the pending "show") and then puts every frame into the bubble's frame slot until
// it is stopped or the camera fails. A stop wakes a reader that waits for the camera through an eventfd.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "daemon/camera/camera_preview_shared.h"

namespace kestrova {

// The frame size a resolution asks for ("4k", "1080p", "480p"; anything else, letter case included,
// is 1280 x 720).
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> preview_frame_size(const std::string& resolution);

// Daemon UI thread, under the transition lock: starts a capture for generation `generation`. Answers
// `request` itself only when it cannot start; otherwise the reader's start report answers it.
void start_preview_capture(const std::shared_ptr<CameraPreviewShared>& shared,
                           const CameraPreviewConfig& config, std::uint64_t generation,
                           std::optional<std::string> request);

// Any thread but the UI thread: stops `capture` and waits until its reader has ended.
void stop_preview_capture(PreviewCapture capture);

// Daemon UI thread: the preview starts its own camera again after a recording handed it back before
// its camera track was tied to the screen.
void restart_preview_after_recording(const std::shared_ptr<CameraPreviewShared>& shared,
                                     std::uint64_t generation);

// The answers every preview flow shares.
void answer_preview_cancelled(const std::optional<std::string>& request);
void answer_preview_error(const std::optional<std::string>& request, std::string_view code,
                          std::string_view message);

}  // namespace kestrova
