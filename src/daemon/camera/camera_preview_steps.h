#pragma once
// The camera bubble's steps that decide from the shared record alone and leave the window's X work to
// preview_window.h: shared by the "camera-preview" module, the preview's capture and the recording's
// lease, and built on their own into the ThreadSanitizer test.
//
// Daemon UI thread only; the record's locks are taken in its order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "daemon/camera/camera_preview_shared.h"
#include "daemon/camera/preview_window.h"

namespace kestrova {

// Hides the bubble for `generation` (see camera_preview_hide_window), except while a recording holds
// the camera and wants the bubble.
void hide_preview_unless_lease_wants(CameraPreviewShared& shared, std::uint64_t generation);

// WINDOW_ERROR or CONTENT_PROTECTION_ERROR, as the window failed.
void answer_preview_window_error(const std::optional<std::string>& request, PreviewWindowError error);

enum class RecordingShow {
  Answered,  // the request got its answer: the bubble shows the recording's frames, or an error
  NoLease,   // no recording holds the camera (any more): nothing answered, the show goes on as usual
};

// A "show" while a recording may hold the camera: the bubble is wanted, shown at x, y (both or neither)
// with the recording's frames, and no camera of the preview's is opened. A recording that ends before
// the bubble is shown gives NoLease, so that the show opens the preview's own camera instead of
// leaving a bubble that no camera feeds.
[[nodiscard]] RecordingShow show_with_recording_camera(const std::shared_ptr<CameraPreviewShared>& shared,
                                                       std::optional<std::int32_t> x,
                                                       std::optional<std::int32_t> y, bool mirrored,
                                                       const std::optional<std::string>& request);

}  // namespace kestrova
