/*
 * Starts the daemon, then passes its handle and the settings to the main thread, which decides on
 * the prewarm and hands it to a background job.
 */
#include "app/state/daemon_start_task.h"

#include <fmt/format.h>

#include "app/capture/desktop_icons.h"
#include "app/capture/screen_freeze.h"

namespace kestrova {

void run_daemon_start_task(DaemonStartTask task) {
  auto started = task.daemon->spawn();
  if (!started) {
    // Without a `quitting` flag the failure is logged.
    if (!task.quitting || !task.quitting->load()) {
      fmt::print(stderr, "[daemon] failed to start: {}\n", started.error());
    }
    return;
  }
  task.post_to_main_thread([daemon = std::move(task.daemon), settings = std::move(task.settings),
                            run_in_background = std::move(task.run_in_background)] {
    if (desktop_icons_restore_failed() || !capture_freeze_requested(settings, true)) return;
    run_in_background([daemon] { prewarm_freeze_screen(daemon); });
  });
}

}  // namespace kestrova
