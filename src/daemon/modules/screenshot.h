#pragma once
// The "screenshot" module: "capture-area" (live, or cut from the frozen frames when `cached`) and
// "capture-window". The handler only checks the parameters and starts an unnamed worker, which captures,
// writes the file and answers {path, width, height} or CAPTURE_FAILED. Keeps no state.

#include "common/router/router.h"

namespace kestrova {

class ScreenshotModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "screenshot"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
