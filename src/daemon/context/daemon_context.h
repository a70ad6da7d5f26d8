#pragma once
// The daemon's process-wide state, one object made by the daemon's entry point and handed to the modules
// when they are registered. Outside it the daemon keeps state in globals only where one record serves the
// whole process, each saying why where it is defined: the trace log's channel (`daemon/trace`), the camera
// preview's record (`camera_preview_shared`, which the preview module and a recording's camera track
// share), the input tracker's registration (one RECORD session at a time), and what belongs to the UI
// thread alone (its window services, the preview window, print's open dialog).
//
// Per-request workers are detached and may still be running when the request loop has ended, so what
// they use is shared: each worker holds its own reference, and the context can go first. The context's
// own service threads (the capture reaper, the worker pool) are stopped and joined when it is destroyed
// (a worker that still holds the pool encodes on its own thread from then on); the UI thread's queue
// closes when its event loop ends, so a late post is dropped.

#include <memory>

#include "daemon/capture/capture_gate.h"
#include "daemon/capture/frame_source.h"
#include "daemon/capture/frozen_frame_cache.h"
#include "daemon/display/display_colour.h"
#include "daemon/ui/ui_thread.h"
#include "platform/thread/worker_pool.h"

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
  // The "worker-pool" threads that compress a PNG's bands (screenshots, scroll captures).
  [[nodiscard]] const std::shared_ptr<platform::WorkerPool>& worker_pool() const noexcept {
    return worker_pool_;
  }

 private:
  std::shared_ptr<DaemonUiThread> ui_thread_;
  std::shared_ptr<CaptureGate> capture_gate_;
  std::shared_ptr<FrozenFrameCache> frozen_frames_;
  std::shared_ptr<FrameSource> frame_source_;
  DisplayCalibration display_calibration_;
  std::shared_ptr<platform::WorkerPool> worker_pool_;
};

}  // namespace kestrova
