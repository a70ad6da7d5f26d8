#pragma once
// "recording-control": a stub here; phone mirroring devices do not exist on this platform.

#include "common/router/router.h"

namespace kestrova {

class RecordingControlModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "recording-control"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
