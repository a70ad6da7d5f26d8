#include "daemon/camera/camera_preview_steps.h"

namespace kestrova {

std::shared_ptr<PreviewWindowHandle>& preview_window_slot() {
  thread_local std::shared_ptr<PreviewWindowHandle> slot;
  return slot;
}

void camera_preview_hide_window(CameraPreviewShared& state, std::uint64_t session_id) {
  {
    std::lock_guard lock(state.session_lock);
    if (state.session.session_id != session_id) return;  // a newer session owns the window
    state.session.shown = false;
  }
  // Copy out of the slot first: hiding delivers events to the window at once, and they use the slot.
  std::shared_ptr<PreviewWindowHandle> window = preview_window_slot();
  if (window) window->hide();
}

void preview_check_then_step(CameraPreviewShared& state, std::uint64_t session_id) {
  {
    std::lock_guard lock(state.transition_lock);
    if (state.transition && state.transition->show_when_ready) return;
  }
  camera_preview_hide_window(state, session_id);
}

}  // namespace kestrova
