#pragma once
// The two steps of the camera preview that hide its window. Both run on the daemon UI thread, which owns
// the preview window slot; they never hold the transition lock and the session lock at once.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace kestrova {

// The preview window as these steps see it.
class PreviewWindowHandle {
 public:
  virtual ~PreviewWindowHandle() = default;
  virtual void hide() = 0;
};

struct PreviewSessionStatus {
  std::uint64_t session_id = 0;  // the current preview session; a new session takes the next number
  bool shown = false;            // the preview window is shown
};

// A camera start in progress for the preview.
struct PreviewTransition {
  std::uint64_t session_id = 0;
  bool show_when_ready = false;  // "show" sets it, "hide" during the start clears it
};

// The parts of the camera-preview module's shared state these steps touch. Lock order: transition first.
struct CameraPreviewShared {
  std::mutex session_lock;
  PreviewSessionStatus session;  // guarded by session_lock
  std::mutex transition_lock;
  std::optional<PreviewTransition> transition;  // guarded by transition_lock; none: no start in progress
};

// The daemon UI thread's preview window slot (empty until the window exists). UI thread only; the
// window's own event handling reads it too, so nobody keeps it borrowed while the window is touched.
std::shared_ptr<PreviewWindowHandle>& preview_window_slot();

// Marks `session_id`'s window hidden and hides it, when that session is still the current one.
void camera_preview_hide_window(CameraPreviewShared& state, std::uint64_t session_id);

// Hides the window unless a camera start that is to end with the preview shown is in progress (whatever
// session that start belongs to).
void preview_check_then_step(CameraPreviewShared& state, std::uint64_t session_id);

}  // namespace kestrova
