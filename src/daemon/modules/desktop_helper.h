#pragma once
// "desktop-helper": hides ("hide") and shows ("show") the desktop's icon window around a capture. Keeps no
// state: showing the icons again is the caller's task.

#include "common/router/router.h"

namespace kestrova {

class DesktopHelperModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "desktop-helper"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
