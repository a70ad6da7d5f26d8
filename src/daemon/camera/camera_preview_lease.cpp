#include "daemon/camera/camera_preview_lease.h"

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
  PreviewLease out{std::move(shared)};
  {
    std::lock_guard lease(s.lease_lock);
    std::lock_guard phase(s.phase_lock);
    out.token = s.lease_counter.fetch_add(1);
    const bool wanted =
        taken && taken->generation == s.phase.generation && (s.phase.ready || s.phase.starting)
            ? true
            : s.phase.visible;
    s.lease = {out.token, s.phase.generation, wanted, LeaseHold::kHeld};
    s.phase.set_ready(true);
  }
  // The preview's own reader sees the flag and ends; the camera is ours once it has.
  if (taken) taken->stop->store(true);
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
  return stored && lease.repaint_pending->compare_exchange_strong(idle, true);
}

void mark_preview_lease_synchronised(PreviewLease& lease) {
  CameraPreviewShared& s = *lease.shared;
  std::lock_guard held(s.lease_lock);
  if (s.lease.is_held() && s.lease.token == lease.token) s.lease.held = LeaseHold::kHeldSynchronised;
}

bool release_preview_lease(PreviewLease& lease) {
  CameraPreviewShared& s = *lease.shared;
  std::lock_guard transition(s.transition_lock);
  RecordingCameraLease ended;
  {
    std::lock_guard held(s.lease_lock);
    if (!s.lease.is_held() || s.lease.token != lease.token) return false;
    ended = s.lease;
    s.lease.held = LeaseHold::kNotHeld;
    std::lock_guard phase(s.phase_lock);
    if (s.phase.generation == ended.generation) s.phase.set_ready(false);
  }
  if (!ended.wanted || ended.held == LeaseHold::kHeldSynchronised) return false;
  {
    std::lock_guard capture(s.capture_lock);
    if (s.capture) return false;
  }
  std::lock_guard phase(s.phase_lock);
  return s.phase.generation == ended.generation;
}

}  // namespace kestrova
