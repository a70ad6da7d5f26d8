#pragma once
// Start-up's daemon task: start the daemon child off the main thread and, once it is up, have it prepare
// the screen freeze when captures will freeze the screen.

#include <atomic>
#include <functional>
#include <memory>

#include "app/config/settings_store.h"
#include "app/daemon/daemon_client.h"

namespace kestrova {

// Hands a job to another thread and returns at once. The main-thread poster may drop the job when the
// application ends before it runs.
using JobPoster = std::function<void(std::move_only_function<void()>)>;

struct DaemonStartTask {
  std::shared_ptr<DaemonClient> daemon;
  SettingsStore settings;
  JobPoster post_to_main_thread;  // where the settings and the desktop-icons state are read
  JobPoster run_in_background;    // where the prewarm request waits for its answer
  // Set when quitting: a start cut short by the shutdown is cancelled, not failed, and not logged.
  std::shared_ptr<const std::atomic<bool>> quitting;
};

// Body of the background step; blocks while the child starts (up to its ready wait). A failed start is
// logged as "[daemon] failed to start: {}" and ends the task; the client then starts the daemon at the
// first request. On success the rest runs on the main thread: unless a desktop-icons restore has failed,
// and when captures freeze the screen, `prewarm_freeze_screen` is started in the background, not awaited.
void run_daemon_start_task(DaemonStartTask task);

}  // namespace kestrova
