#pragma once
// The "freeze-screen" module: "freeze" photographs every display and covers each with a click-through,
// topmost overlay showing its photograph (the photographs become the frozen frame cache); "release"
// takes the overlays down; "prewarm" opens the capture devices ahead of the first freeze.
//
// The handler only queues tasks on the daemon UI thread, which owns the overlay state and answers.

#include "common/router/router.h"

namespace kestrova {

class FreezeScreenModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "freeze-screen"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
