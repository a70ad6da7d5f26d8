#pragma once
// The "freeze-screen" module: "freeze" photographs every display and covers each with a click-through,
// topmost overlay showing its photograph (the photographs become the frozen frame cache); "release"
// takes the overlays down; "prewarm" opens the capture devices ahead of the first freeze.
//
// The handler only queues tasks on the daemon UI thread, which owns the overlay state and answers.

#include <memory>

#include "common/router/router.h"
#include "daemon/context/daemon_context.h"

namespace kestrova {

struct FreezeState;

class FreezeScreenModule final : public DaemonModule {
 public:
  explicit FreezeScreenModule(DaemonContext& context);
  [[nodiscard]] std::string_view name() const override { return "freeze-screen"; }
  HandlerOutcome handle(const Request& request) override;

 private:
  std::shared_ptr<FreezeState> state_;  // shared with the UI tasks and the Space listener
  DisplayCalibration& calibration_;     // the context's; it outlives the modules
};

}  // namespace kestrova
