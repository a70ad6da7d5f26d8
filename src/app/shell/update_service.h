#pragma once
// The update check and download as the application runs them: a check 3 s after start-up and then every
// 30 minutes, a download started as soon as a newer release is found, and the hand-over to its installer
// when the user asks. Main thread only; the network work runs on background threads and posts back.
//
// The tray binds to `read_update_status` and `tray_update_status` when it builds its menu state;
// `refresh_tray_update_status` asks it for a refresh (`ShellServices::refresh_tray_menu`) only when the
// update row really changes.

#include "app/update/update_state.h"

namespace kestrova {

struct AppContext;

void run_periodic_update_checks(AppContext& context);
// One check unless one runs, a download runs or waits, or updates are unavailable here.
void run_update_check_step(AppContext& context);
// Replaces the status, tells the listeners, and starts the download of an Available release.
void store_update_check_result(AppContext& context, UpdateStatus status);
void notify_update_listeners(AppContext& context);
void refresh_tray_update_status(AppContext& context);
[[nodiscard]] UpdateStatus read_update_status(const AppContext& context);
// Does nothing unless the status is Available.
void start_update_download(AppContext& context);
// Does nothing unless the status is Ready: starts the installer and quits the application, or records
// Failed with the reason.
void apply_downloaded_update(AppContext& context);

}  // namespace kestrova
