#pragma once
// A recording's lease on the camera: while its camera track runs, the track owns the camera, the
// preview's own capture is stopped, and the track's frames feed the bubble. Camera worker thread only;
// the record's locks are taken as `CameraPreviewShared` orders them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "common/wire/wire.h"
#include "daemon/camera/camera_preview_shared.h"

namespace kestrova {

struct PreviewLease {
  std::shared_ptr<CameraPreviewShared> shared;
  std::shared_ptr<std::atomic<bool>> repaint_pending = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t token = 0;
};

// Takes the camera from the preview: its running capture is stopped, the phase counts as ready.
// CONFIGURATION_ERROR "Camera preview is already used by a recording" while another lease is held.
[[nodiscard]] std::expected<PreviewLease, ModuleError> take_preview_lease(
    std::shared_ptr<CameraPreviewShared> shared);

// Hands a frame to the bubble when it is visible for the lease's generation. True when a repaint is to
// be posted (none was pending); the repaint task clears `repaint_pending`.
[[nodiscard]] bool feed_preview(PreviewLease& lease, const PreviewFrame& frame);

// The track is tied to the screen: the preview will not be restarted when the lease ends.
void mark_preview_lease_synchronised(PreviewLease& lease);

// Ends the lease. True when the preview's own capture is due to be restarted (it was wanted, the track
// never synchronised, no capture runs and the generation has not moved on); the restart is then queued
// on the daemon UI thread.
bool release_preview_lease(PreviewLease& lease);

// The UI task that repaints the bubble with the lease's latest frame, while the lease still feeds a
// visible bubble; it clears `repaint_pending` first.
[[nodiscard]] UiTask preview_lease_repaint_task(const PreviewLease& lease);

}  // namespace kestrova
