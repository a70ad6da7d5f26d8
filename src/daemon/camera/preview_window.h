#pragma once
// The camera bubble's window on the daemon UI thread: an override-redirect popup that never takes the
// focus, shaped to a rounded square, painted from the preview's latest frame and dragged by hand (a
// press grabs the pointer, the release publishes the new place once as
// "camera-preview:position-changed").
//
// UI thread only (checked in debug builds). The shared record's phase, position and frame slot are
// taken under their own locks.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "daemon/camera/camera_preview_shared.h"
#include "platform/x11/ui_windows.h"

namespace kestrova {

// The UI thread's record of the bubble window. Mirrored and the protection flag outlive the window.
struct PreviewWindowSlot {
  bool present = false;
  platform::XWindowId window = 0;
  std::shared_ptr<CameraPreviewShared> shared;
  bool mirrored = false;
  bool content_protection = false;
  PreviewGeometry geometry;
  // A drag in progress: the pointer's offset from the window's corner.
  bool dragging = false;
  std::int32_t grab_dx = 0;
  std::int32_t grab_dy = 0;
};

PreviewWindowSlot& preview_window_slot();

enum class PreviewWindowError { Window, ContentProtection };

// Creates the window (hidden, placed by x and y when both are given, else the remembered place, else
// the default one) or updates the existing one (moved only when both x and y are given).
[[nodiscard]] std::expected<platform::XWindowId, PreviewWindowError> ensure_preview_window(
    const std::shared_ptr<CameraPreviewShared>& shared, std::optional<std::int32_t> x,
    std::optional<std::int32_t> y, bool mirrored, bool protection);

// Shows the window when `generation` is current and ready; whether it did.
bool show_preview_if_ready(platform::XWindowId window, CameraPreviewShared& shared, std::uint64_t generation);

// When `generation` is current: not visible any more, the window hidden (kept with its place). Whether
// the generation was current.
bool camera_preview_hide_window(CameraPreviewShared& shared, std::uint64_t generation);

// Forgets and destroys the window and empties the frame slot.
void destroy_preview_window(CameraPreviewShared& shared);

// Paints the latest frame when the window belongs to `shared`.
void repaint_preview_window(const CameraPreviewShared& shared);

// X cannot keep a window out of other programs' captures: the flag is only stored.
bool apply_content_protection(platform::XWindowId window, bool enabled);

}  // namespace kestrova
