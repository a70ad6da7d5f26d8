#include "daemon/context/daemon_context.h"

namespace kestrova {

DaemonContext::DaemonContext()
    : ui_thread_(std::make_shared<DaemonUiThread>()),
      capture_gate_(std::make_shared<CaptureGate>()),
      frozen_frames_(std::make_shared<FrozenFrameCache>()),
      frame_source_(std::make_shared<FrameSource>(frozen_frames_)),
      display_calibration_(platform_display_colour_source()),
      worker_pool_(std::make_shared<platform::WorkerPool>(platform::WorkerPool::default_size())) {}

DaemonContext::~DaemonContext() {
  // A worker still holding the frame source keeps its devices, but no reaper outlives the context.
  frame_source_->stop();
  // A worker still holding the pool encodes on its own thread from here on.
  worker_pool_->stop();
}

}  // namespace kestrova
