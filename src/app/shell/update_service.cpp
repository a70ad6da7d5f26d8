/*
 * Drives updates from the periodic check through the download to starting the package. Status
 * lives in context.updates: checks and downloads run in the background, and their results reach
 * the tray and the settings window through notify_update_listeners on the main thread. A stored
 * check result leads straight on to the download, if begin_download() yields an update. Installing
 * is a separate step that needs the Ready status.
 */
#include "app/shell/update_service.h"

#include <fmt/format.h>

#include <QApplication>
#include <QTimer>

#include <atomic>
#include <cmath>
#include <memory>

#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/update/update_check.h"
#include "app/update/update_download.h"
#include "app/windows/settings/settings_window.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr int kFirstCheckMs = 3'000;
constexpr int kCheckIntervalMs = 1'800'000;

}  // namespace

// Returns a copy, or a default status when there is no update state, so callers need no null
// check.
UpdateStatus read_update_status(const AppContext& context) {
  return context.updates ? context.updates->status() : UpdateStatus{};
}

// The repeating timer starts when the first check does, so the second check comes about 1803
// seconds after this call. Calling this twice would run two timers.
void run_periodic_update_checks(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  QTimer::singleShot(kFirstCheckMs, context.app, [&context] {
    run_update_check_step(context);
    auto* timer = new QTimer(context.app);  // lives as long as the application
    QObject::connect(timer, &QTimer::timeout, context.app, [&context] { run_update_check_step(context); });
    timer->start(kCheckIntervalMs);
  });
}

void run_update_check_step(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  // When begin_check() refuses, nothing is started and this step ends; the timer tries again at
  // its next turn.
  if (!context.updates || !context.updates->begin_check()) return;
  context.trace.line("update", "check");
  run_in_background([&context] {
    UpdateStatus result = check_for_update(release_source_from_environment(), kRunningVersion);
    // Back to the main thread, which store_update_check_result requires.
    post_to_main_thread([&context, result = std::move(result)]() mutable {
      store_update_check_result(context, std::move(result));
    });
  });
}

void store_update_check_result(AppContext& context, UpdateStatus status) {
  KESTROVA_CHECK_UI_THREAD();
  context.trace.line("update", fmt::format("status {}", status.index()));
  // Stored before the listeners are told, since they read the status from the context, and before
  // the download step, which asks the same state for an update.
  if (context.updates) context.updates->set(std::move(status));
  notify_update_listeners(context);
  start_update_download(context);
}

void notify_update_listeners(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  refresh_tray_update_status(context);
  settings_window_notify_update(context);
}

void refresh_tray_update_status(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (!context.updates) return;
  // Skips rebuilding the tray menu when no change that concerns it is reported.
  if (!context.updates->take_tray_change()) return;
  context.services.refresh_tray_menu(context);
}

void start_update_download(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  if (!context.updates) return;
  std::optional<AvailableUpdate> update = context.updates->begin_download();
  if (!update) return;
  refresh_tray_update_status(context);

  // Copied here on the main thread, so the background task writes the status through its own copy
  // and does not read context.updates.
  auto state = context.updates;
  auto percent = std::make_shared<std::atomic<std::uint32_t>>(0);
  run_in_background([&context, state, percent, update = std::move(*update)] {
    const ReleaseSource source = release_source_from_environment();
    // This error stands if updates_dir() gives no folder; otherwise the download's result replaces
    // it.
    std::expected<std::filesystem::path, std::string> package =
        std::unexpected("the updates folder cannot be determined");
    if (auto dir = updates_dir()) {
      package = download_update(source, update, *dir, [&](float fraction) {
        // The status takes every fraction, while notices go out by whole percent: 0.121 and 0.124
        // both round to 12 and cause one notice, 0.126 rounds to 13 and causes another.
        state->set(update_status::Downloading{update.version, update.notes, fraction});
        const auto now = static_cast<std::uint32_t>(std::lround(fraction * 100.0f));
        // Listeners hear of whole percents only.
        if (percent->exchange(now) != now) {
          post_to_main_thread([&context] {
            // By the time this runs the download may have ended, and the final status sends its
            // own notice below.
            if (std::holds_alternative<update_status::Downloading>(read_update_status(context))) {
              notify_update_listeners(context);
            }
          });
        }
      });
    }
    if (package) {
      state->set(update_status::Ready{update.version, package->string(), update.notes});
    } else {
      state->set(update_status::Failed{package.error()});
    }
    post_to_main_thread([&context, ready = package.has_value()] {
      context.trace.line("update", ready ? "ready" : "download failed");
      notify_update_listeners(context);
    });
  });
}

void apply_downloaded_update(AppContext& context) {
  KESTROVA_CHECK_UI_THREAD();
  // A local copy, because ready points into it and the shared status may be replaced further down.
  const UpdateStatus status = read_update_status(context);
  const auto* ready = std::get_if<update_status::Ready>(&status);
  if (!ready) return;
  auto started = start_update_package(ready->package_path);
  // The application quits only once the package has started. Otherwise it keeps running and the
  // status becomes Failed, carrying the reason.
  if (started) {
    context.trace.line("update", "install");
    QCoreApplication::quit();
    return;
  }
  if (context.updates) context.updates->set(update_status::Failed{started.error()});
  // The tray keeps its row for a failure; the settings window shows it.
  notify_update_listeners(context);
}

}  // namespace kestrova
