#pragma once
// The desktop's wallpaper as the preview's background: asked of the daemon, decoded and scaled down to a
// thumbnail for the panel and the preview. Blocking (the daemon call, the decode): a background thread.

#include <cstdint>
#include <memory>
#include <optional>

#include "app/daemon/daemon_results.h"
#include "app/render/images.h"

namespace kestrova {

class DaemonClient;

struct DesktopWallpaper {
  DesktopWallpaperResult wallpaper;           // what the daemon answered: a path or a data URL
  std::optional<render::DisplayImage> image;  // none when the picture does not decode
};

// The longest side a picture for `target_size` logical pixels keeps: twice the size, at least 1.
[[nodiscard]] std::uint32_t wallpaper_thumbnail_side(float target_size);

// The picture scaled so its longer side is at most `max_side` (never enlarged, each side at least 1).
[[nodiscard]] std::optional<render::DisplayImage> wallpaper_thumbnail(const render::DecodedImage& picture,
                                                                      std::uint32_t max_side);

// None when the daemon has no wallpaper to give (or fails). The client is let go before returning.
[[nodiscard]] std::optional<DesktopWallpaper> load_desktop_wallpaper(std::shared_ptr<DaemonClient> client,
                                                                     float target_size);

}  // namespace kestrova
