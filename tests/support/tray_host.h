#pragma once
// trayer as a real XEmbed tray under a test's X server, and where our icon sits in it.

#include <chrono>
#include <optional>

#include "support/subprocess.h"
#include "support/xvfb_server.h"

namespace kestrova::test {

// trayer, docked at the bottom right of the screen. Constructed, its panel exists and it owns the tray
// selection, so an application started after it embeds at once.
class TrayHost {
 public:
  explicit TrayHost(const XvfbServer& x);

 private:
  std::optional<Subprocess> process_;
};

// Our icon's window inside the tray's panel, as xwininfo shows it: its screen rectangle.
struct EmbeddedIcon {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const EmbeddedIcon&) const = default;
};
[[nodiscard]] std::optional<EmbeddedIcon> embedded_icon(const XvfbServer& x);

// Waits until the icon is there (`present`) and has come to rest, or is gone; what was seen last.
[[nodiscard]] std::optional<EmbeddedIcon> wait_for_icon(
    const XvfbServer& x, bool present, std::chrono::milliseconds timeout = std::chrono::seconds(20));

}  // namespace kestrova::test
