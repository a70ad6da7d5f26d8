#pragma once
// The "screenshot" module: "capture-area" (live, or cut from the frozen frames when `cached`) and
// "capture-window". The handler only checks the parameters and starts an unnamed worker, which captures,
// writes the file and answers {path, width, height} or CAPTURE_FAILED. Keeps no state of its own.

#include <memory>

#include "common/router/router.h"
#include "daemon/capture/live_capture.h"
#include "daemon/context/daemon_context.h"

namespace kestrova {

// What a capture worker uses of the daemon context; each worker holds its own copy.
struct ScreenshotCaptures {
  std::shared_ptr<CaptureGate> gate;
  std::shared_ptr<const FrozenFrameCache> frozen;
  LiveCapturePrimitives primitives;
  std::shared_ptr<platform::WorkerPool> encoders;  // a PNG's bands
};

class ScreenshotModule final : public DaemonModule {
 public:
  explicit ScreenshotModule(const DaemonContext& context)
      : captures_{context.capture_gate(), context.frozen_frames(),
                  x11_capture_primitives(context.frame_source()), context.worker_pool()} {}
  [[nodiscard]] std::string_view name() const override { return "screenshot"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  ScreenshotCaptures captures_;
};

}  // namespace kestrova
