/*
 * Decides from the shared record whether the bubble is hidden or shown while a recording may hold
 * the camera. A show marks the lease as wanted and the phase as ready, makes the window with no
 * record lock held, then checks again, since the lease or the generation may have changed
 * meanwhile. The caller goes on to open the preview's camera when it gets NoLease.
 */
#include "daemon/camera/camera_preview_steps.h"

#include "common/sync/thread_check.h"
#include "common/wire/wire.h"
#include "daemon/camera/preview_capture.h"

namespace kestrova {

void hide_preview_unless_lease_wants(CameraPreviewShared& shared, std::uint64_t generation) {
  KESTROVA_CHECK_UI_THREAD();
  {
    // The lock ends with this block, so the window is hidden without holding it.
    std::lock_guard lock(shared.lease_lock);
    if (shared.lease.is_held() && shared.lease.wanted) return;
  }
  camera_preview_hide_window(shared, generation);
}

void answer_preview_window_error(const std::optional<std::string>& request, PreviewWindowError error) {
  KESTROVA_CHECK_UI_THREAD();
  if (error == PreviewWindowError::Window) {
    answer_preview_error(request, "WINDOW_ERROR", "Failed to create camera preview window");
  } else {
    answer_preview_error(request, "CONTENT_PROTECTION_ERROR",
                         "Failed to update camera preview content protection");
  }
}

RecordingShow show_with_recording_camera(const std::shared_ptr<CameraPreviewShared>& shared,
                                         std::optional<std::int32_t> x, std::optional<std::int32_t> y,
                                         bool mirrored, const std::optional<std::string>& request) {
  KESTROVA_CHECK_UI_THREAD();
  CameraPreviewShared& s = *shared;
  std::uint64_t g = 0;
  {
    // Ready is set under the lease lock: a hand-back in between would otherwise leave the phase ready
    // with no camera behind it.
    std::lock_guard lease(s.lease_lock);
    if (!s.lease.is_held()) return RecordingShow::NoLease;
    s.lease.wanted = true;
    g = s.lease.generation;
    std::lock_guard phase(s.phase_lock);
    // A newer show, update or hide has replaced the lease's generation, so this request is
    // answered as cancelled and no window is made.
    if (s.phase.generation != g) {
      answer_preview_cancelled(request);
      return RecordingShow::Answered;
    }
    s.phase.set_ready(true);
  }
  auto window = ensure_preview_window(shared, x, y, mirrored, preview_window_slot().content_protection);
  if (!window) {
    answer_preview_window_error(request, window.error());
    return RecordingShow::Answered;
  }
  if (show_preview_if_ready(*window, s, g)) {
    if (request) Responder::send_success(*request, Json{{"visible", true}});
    return RecordingShow::Answered;
  }
  // The hand-back cleared ready while the window was made: the preview's own camera takes over.
  {
    std::lock_guard lease(s.lease_lock);
    // A lease still held means a recording has the camera, so the request is cancelled instead of
    // being sent on to open one.
    if (!s.lease.is_held()) return RecordingShow::NoLease;
  }
  answer_preview_cancelled(request);
  return RecordingShow::Answered;
}

}  // namespace kestrova
