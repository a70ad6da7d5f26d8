#pragma once
// The daemon's process-wide state, one object made by the daemon's entry point and handed to the modules
// when they are registered. Nothing else of the daemon keeps state in globals.
//
// Per-request workers are detached and may still be running when the request loop has ended, so what
// they use is shared: each worker holds its own reference, and the context can go first. The context's
// own service threads (the capture reaper) are stopped and joined when it is destroyed; the UI thread's
// queue closes when its event loop ends, so a late post is dropped.

#include <memory>

#include "daemon/capture/capture_gate.h"
#include "daemon/capture/frame_source.h"
#include "daemon/capture/frozen_frame_cache.h"
#include "daemon/display/display_colour.h"
#include "daemon/ui/ui_thread.h"

namespace kestrova {

class DaemonContext {
 public:
  DaemonContext();
  ~DaemonContext();
  DaemonContext(const DaemonContext&) = delete;
  DaemonContext& operator=(const DaemonContext&) = delete;

  // The daemon UI thread: its task queue, Qt application and window services (started by `run_daemon`).
  [[nodiscard]] const std::shared_ptr<DaemonUiThread>& ui_thread() const noexcept { return ui_thread_; }
  // Live capture workers and the frozen capture take turns here.
  [[nodiscard]] const std::shared_ptr<CaptureGate>& capture_gate() const noexcept { return capture_gate_; }
  // The displays' pictures while the screen is frozen.
  [[nodiscard]] const std::shared_ptr<FrozenFrameCache>& frozen_frames() const noexcept {
    return frozen_frames_;
  }
  // The cached capture devices of the displays.
  [[nodiscard]] const std::shared_ptr<FrameSource>& frame_source() const noexcept { return frame_source_; }
  // The displays' colour records and their background calibration (its thread holds the shared state).
  [[nodiscard]] DisplayCalibration& display_calibration() noexcept { return display_calibration_; }

 private:
  std::shared_ptr<DaemonUiThread> ui_thread_;
  std::shared_ptr<CaptureGate> capture_gate_;
  std::shared_ptr<FrozenFrameCache> frozen_frames_;
  std::shared_ptr<FrameSource> frame_source_;
  DisplayCalibration display_calibration_;
};

}  // namespace kestrova
