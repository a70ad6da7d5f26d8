/*
 * Moves the camera between the preview and a recording by way of the shared record. Taking the
 * lease stops the preview's capture, feeding stores frames in the shared slot, and releasing may
 * queue a restart of that capture. The token tells a lease from later ones, and the generation
 * tells whether the bubble is still the one it was taken for. The transition lock spans a whole
 * take or release, while feeding and repainting hold just the inner locks.
 */
#include "daemon/camera/camera_preview_lease.h"

#include "daemon/camera/preview_capture.h"
#include "daemon/camera/preview_window.h"

namespace kestrova {

std::expected<PreviewLease, ModuleError> take_preview_lease(std::shared_ptr<CameraPreviewShared> shared) {
  CameraPreviewShared& s = *shared;
  std::lock_guard transition(s.transition_lock);
  std::optional<PreviewCapture> taken;
  {
    std::lock_guard lease(s.lease_lock);
    if (s.lease.is_held()) {
      return std::unexpected(
          ModuleError::configuration_error("Camera preview is already used by a recording"));
    }
    std::lock_guard capture(s.capture_lock);
    taken = std::move(s.capture);
    s.capture.reset();
  }
  // The reference moves into the result, which keeps `s` and the locks inside it alive.
  PreviewLease out{std::move(shared)};
  {
    std::lock_guard lease(s.lease_lock);
    std::lock_guard phase(s.phase_lock);
    out.token = s.lease_counter.fetch_add(1);
    // A capture of the current generation that is ready or still starting makes the bubble wanted
    // even before it has been shown.
    const bool wanted =
        taken && taken->generation == s.phase.generation && (s.phase.ready || s.phase.starting)
            ? true
            : s.phase.visible;
    s.lease = {out.token, s.phase.generation, wanted, LeaseHold::Held};
    s.phase.set_ready(true);
  }
  // Still under the transition lock: the camera is ours once the preview's reader has ended.
  if (taken) stop_preview_capture(std::move(*taken));
  return out;
}

bool feed_preview(PreviewLease& lease, const PreviewFrame& frame) {
  CameraPreviewShared& s = *lease.shared;
  bool stored = false;
  {
    std::lock_guard held(s.lease_lock);
    if (!s.lease.is_held() || s.lease.token != lease.token) return false;
    std::lock_guard phase(s.phase_lock);
    if (s.phase.generation == s.lease.generation && s.phase.visible) {
      std::lock_guard slot(s.frame_slot->lock);
      s.frame_slot->frame = frame;
      stored = true;
    }
  }
  bool idle = false;
  // The exchange succeeds for the first stored frame alone; later ones replace the picture that
  // the pending repaint will draw.
  return stored && lease.repaint_pending->compare_exchange_strong(idle, true);
}

void mark_preview_lease_synchronised(PreviewLease& lease) {
  CameraPreviewShared& s = *lease.shared;
  std::lock_guard held(s.lease_lock);
  if (s.lease.is_held() && s.lease.token == lease.token) s.lease.held = LeaseHold::HeldSynchronised;
}

bool release_preview_lease(PreviewLease& lease) {
  CameraPreviewShared& s = *lease.shared;
  std::lock_guard transition(s.transition_lock);
  RecordingCameraLease ended;
  {
    std::lock_guard held(s.lease_lock);
    if (!s.lease.is_held() || s.lease.token != lease.token) return false;
    // Copied before the hold is cleared, because the check below still needs to see
    // HeldSynchronised.
    ended = s.lease;
    s.lease.held = LeaseHold::NotHeld;
    std::lock_guard phase(s.phase_lock);
    if (s.phase.generation == ended.generation) s.phase.set_ready(false);
  }
  if (!ended.wanted || ended.held == LeaseHold::HeldSynchronised) return false;
  {
    std::lock_guard capture(s.capture_lock);
    if (s.capture) return false;
  }
  {
    std::lock_guard phase(s.phase_lock);
    if (s.phase.generation != ended.generation) return false;
  }
  post_preview_task(s, [shared = lease.shared, generation = ended.generation] {
    restart_preview_after_recording(shared, generation);
  });
  return true;
}

UiTask preview_lease_repaint_task(const PreviewLease& lease) {
  return [shared = lease.shared, token = lease.token, pending = lease.repaint_pending] {
    // Cleared before anything is drawn, so a frame stored during the repaint can ask for another
    // one.
    pending->store(false);
    {
      std::lock_guard held(shared->lease_lock);
      if (!shared->lease.is_held() || shared->lease.token != token) return;
      std::lock_guard phase(shared->phase_lock);
      if (shared->phase.generation != shared->lease.generation || !shared->phase.visible) return;
    }
    repaint_preview_window(*shared);
  };
}

}  // namespace kestrova
