#pragma once
// The "screenshot" module: "capture-area" (live, or cut from the frozen frames when `cached`) and
// "capture-window". The handler only checks the parameters and starts an unnamed worker, which captures,
// writes the file and answers {path, width, height} or CAPTURE_FAILED. Keeps no state of its own.

#include <memory>

#include "common/router/router.h"
#include "daemon/daemon_context.h"

namespace kestrova {

class ScreenshotModule final : public DaemonModule {
 public:
  explicit ScreenshotModule(const DaemonContext& context) : gate_(context.capture_gate()) {}
  [[nodiscard]] std::string_view name() const override { return "screenshot"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  std::shared_ptr<CaptureGate> gate_;
};

}  // namespace kestrova
