#pragma once
// The main thread's side of the theme and contrast watchers.

#include <QObject>
#include <functional>
#include <string>

#include "app/config/appearance_mode.h"
#include "app/theme/theme_change.h"

namespace kestrova {

struct AppearanceChoice {
  AppearanceMode mode = AppearanceMode::FollowSystem;
  std::string theme_id;
};

struct ThemeChangeHooks {
  std::function<AppearanceChoice()> appearance;  // the current appearance settings
  std::function<void()> rebuild_tray_menu;       // may be empty until a tray exists
};

// Main thread. From now on, whenever a watcher sends, the main thread drains `receiver`: `Contrast` redraws
// every window; `Light`/`Dark` re-apply the theme (and rebuild the tray menu) only when the appearance
// follows the system and the mode differs from the installed one. Ends, dropping the receiver, when `context`
// is destroyed.
void run_theme_change_loop(QObject* context, ThemeChangeReceiver receiver, ThemeChangeHooks hooks);

}  // namespace kestrova
