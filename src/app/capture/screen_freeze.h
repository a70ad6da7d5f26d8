#pragma once
// The application's side of freezing the screen for a capture.

#include <memory>

#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"

namespace kestrova {

// Whether a capture that asks for a frozen screen (`wanted`) gets one: the platform can freeze and
// `screenshot.freezeScreen` is on (read under the settings read lock). Any thread.
[[nodiscard]] bool capture_freeze_requested(const SettingsStore& settings, bool wanted);

// Background thread: when a daemon child runs, asks its "freeze-screen" module to "prewarm" (open the
// capture devices ahead of the first freeze) and drops the answer; a failed request is logged as
// "[freeze] prewarm failed: {}". Blocks for the request (the client's default time-out).
void prewarm_freeze_screen(const std::shared_ptr<DaemonClient>& daemon);

}  // namespace kestrova
