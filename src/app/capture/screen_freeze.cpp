#include "app/capture/screen_freeze.h"

#include <fmt/format.h>

#include "app/system/platform_capability.h"

namespace kestrova {

bool capture_freeze_requested(const SettingsStore& settings, bool wanted) {
  if (!wanted || !platform_supports(Capability::FreezeScreen)) return false;
  std::shared_lock guard(settings.shared->lock);
  return settings.shared->config.screenshot.freeze_screen;
}

void prewarm_freeze_screen(const std::shared_ptr<DaemonClient>& daemon) {
  // A request would start a child of its own; the prewarm is only worth it for one already running.
  if (!daemon->child_alive()) return;
  auto answer = daemon->request("freeze-screen", "prewarm");
  if (!answer) fmt::print(stderr, "[freeze] prewarm failed: {}\n", answer.error());
}

}  // namespace kestrova
