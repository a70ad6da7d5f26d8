#pragma once
// The settings window: every setting of the registry on nine pages behind a sidebar with a search field,
// a single window of kind Settings. Each control changes the settings through one path (stored, saved by
// the config writer, tray, hotkeys, keys, theme and capture preview brought in line at once). Shortcut
// rows record the next key combination typed in the window; in-app rows take a single key at once, global
// rows the combination held at the first key release.
//
// Main thread only. The folder chooser runs as a non-blocking dialog; its answer is dropped when the
// window has closed or the folder was reset meanwhile.

#include <cstddef>

namespace kestrova {

struct AppContext;

// Opens the window at `page` (a `SettingsPage` index), or switches the open one to it and activates it.
void open_settings_window(AppContext& context, std::size_t page);

// The update status changed: an open window draws its About page again. Nothing when none is open.
void settings_window_notify_update(AppContext& context);

}  // namespace kestrova
