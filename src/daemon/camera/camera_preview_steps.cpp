#include "daemon/camera/camera_preview_steps.h"
#include "common/sync/thread_check.h"

namespace kestrova {

std::shared_ptr<CameraPreviewShared> camera_preview_shared() {
  static const auto shared = std::make_shared<CameraPreviewShared>();
  return shared;
}

std::shared_ptr<PreviewWindowHandle>& preview_window_slot() {
  KESTROVA_CHECK_UI_THREAD();
  thread_local std::shared_ptr<PreviewWindowHandle> slot;
  return slot;
}

void camera_preview_hide_window(CameraPreviewShared& state, std::uint64_t generation) {
  {
    std::lock_guard lock(state.phase_lock);
    if (state.phase.generation != generation) return;  // a newer generation owns the window
    state.phase.visible = false;
  }
  // Copy out of the slot first: hiding delivers events to the window at once, and they use the slot.
  std::shared_ptr<PreviewWindowHandle> window = preview_window_slot();
  if (window) window->hide();
}

void preview_check_then_step(CameraPreviewShared& state, std::uint64_t generation) {
  {
    std::lock_guard lock(state.phase_lock);
    if (state.phase.starting && state.phase.show_when_ready) return;
  }
  camera_preview_hide_window(state, generation);
}

}  // namespace kestrova
