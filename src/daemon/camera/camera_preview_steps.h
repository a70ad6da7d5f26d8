#pragma once
// The two steps of the camera preview that hide its window. Both run on the daemon UI thread, which owns
// the preview window slot, and take only the phase lock of the shared record.

#include <cstdint>
#include <memory>

#include "daemon/camera/camera_preview_shared.h"

namespace kestrova {

// The preview window as these steps see it.
class PreviewWindowHandle {
 public:
  virtual ~PreviewWindowHandle() = default;
  virtual void hide() = 0;
};

// The daemon UI thread's preview window slot (empty until the window exists). UI thread only; the
// window's own event handling reads it too, so nobody keeps it borrowed while the window is touched.
std::shared_ptr<PreviewWindowHandle>& preview_window_slot();

// Marks generation `generation`'s bubble hidden and hides the window, when that generation is current.
void camera_preview_hide_window(CameraPreviewShared& state, std::uint64_t generation);

// Hides the window unless a camera start that is to end with the bubble shown is in progress.
void preview_check_then_step(CameraPreviewShared& state, std::uint64_t generation);

}  // namespace kestrova
