#pragma once
// The daemon's process-wide state, one object made by the daemon's entry point and handed to the modules
// when they are registered. Nothing else of the daemon keeps state in globals.
//
// Per-request workers are detached and may still be running when the request loop has ended, so what
// they use is shared: each worker holds its own reference, and the context can go first.

#include <memory>

#include "daemon/capture/capture_gate.h"
#include "daemon/display/display_colour.h"

namespace kestrova {

class DaemonContext {
 public:
  DaemonContext();
  DaemonContext(const DaemonContext&) = delete;
  DaemonContext& operator=(const DaemonContext&) = delete;

  // Live capture workers and the frozen capture take turns here.
  [[nodiscard]] const std::shared_ptr<CaptureGate>& capture_gate() const noexcept { return capture_gate_; }
  // The displays' colour records and their background calibration (its thread holds the shared state).
  [[nodiscard]] DisplayCalibration& display_calibration() noexcept { return display_calibration_; }

 private:
  std::shared_ptr<CaptureGate> capture_gate_;
  DisplayCalibration display_calibration_;
};

}  // namespace kestrova
