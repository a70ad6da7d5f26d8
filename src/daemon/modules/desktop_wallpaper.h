#pragma once
// "desktop-wallpaper": the current desktop wallpaper for the editors' backgrounds. "get" answers
// {"type": "path", "value": file} when the desktop names an existing wallpaper file, else
// {"type": "data", "value": "data:image/jpeg;base64,..."} with the root window's background picture,
// else WALLPAPER_UNAVAILABLE. Keeps no state.

#include <optional>
#include <string>
#include <string_view>

#include "common/router/router.h"

namespace kestrova {

// The first wallpaper file named by feh's "~/.fehbg" script, read as text and never run. Nothing when
// the script names none.
[[nodiscard]] std::optional<std::string> wallpaper_path_from_fehbg(std::string_view script);

class DesktopWallpaperModule final : public DaemonModule {
 public:
  [[nodiscard]] std::string_view name() const override { return "desktop-wallpaper"; }
  HandlerOutcome handle(const Request& request) override;
};

}  // namespace kestrova
