#pragma once
// The desktop wallpaper for the video editor's wallpaper tab: the daemon's answer (a file path or a data
// URL) and a thumbnail of it.
//
// Blocking (the daemon call waits up to 30 s): run it off the main thread. It holds the client only while
// it runs.

#include <memory>
#include <optional>
#include <string>

#include <QImage>

#include "app/daemon/daemon_client.h"

namespace kestrova {

struct DesktopWallpaperLoad {
  std::optional<DesktopWallpaperResult> answer;  // none: the daemon gave none
  std::optional<QImage> thumbnail;               // none: the answer could not be decoded
};

// Asks the daemon for the desktop wallpaper and decodes it, its longer side at most
// max(ceil(2 × `target_size`), 1) pixels (never enlarged, each side at least 1), premultiplied.
[[nodiscard]] DesktopWallpaperLoad load_desktop_wallpaper(std::shared_ptr<DaemonClient> daemon,
                                                          float target_size);

}  // namespace kestrova
