#pragma once
// Following the system's light or dark preference and its high-contrast switch. The desktop portal's
// appearance settings stand in for the system's registry keys: "color-scheme" for the app mode,
// "contrast" for high contrast.

#include <memory>

#include "app/config/appearance_mode.h"
#include "app/theme/theme.h"
#include "app/theme/theme_change.h"
#include "platform/desktop/appearance_portal.h"
#include "platform/thread/joinable_thread.h"

namespace kestrova {

// Light only when the portal answers that the system prefers light; dark in every other case (no portal,
// no preference, a value of the wrong type). Blocks briefly on D-Bus.
[[nodiscard]] ThemeMode read_system_theme_mode();
// A fixed mode as it is; `System` asks `read_system_theme_mode`.
[[nodiscard]] ThemeMode resolve_theme_mode(AppearanceMode mode);

// Body of "theme-watcher": sends the system mode again after every change in the appearance namespace
// (except contrast), until a send fails or `stop`. Ends silently without a session bus; a failed
// subscription is reported once on standard error.
void watch_theme_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop);
// Body of "contrast-watcher": sends `Contrast` after every change of the contrast setting; ends silently.
void watch_contrast_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop);

// Starts "theme-watcher" and "contrast-watcher", each with its own sender. They live until the receiver is
// dropped and a change arrives, or until this object goes away, which stops and joins them. A watcher that
// cannot be started is logged ("[theme] cannot start {}: {}") and left out; the other still runs.
class SystemThemeWatchers {
 public:
  explicit SystemThemeWatchers(const ThemeChangeSender& sender);
  ~SystemThemeWatchers();
  SystemThemeWatchers(const SystemThemeWatchers&) = delete;
  SystemThemeWatchers& operator=(const SystemThemeWatchers&) = delete;

 private:
  platform::AppearanceWatchStop theme_stop_, contrast_stop_;  // outlive the threads below
  platform::JoinableThread theme_thread_, contrast_thread_;
};

}  // namespace kestrova
