#pragma once
// The desktop's wallpaper as a background, for the annotation editor's sheet and the video editor's panel:
// asked of the daemon, checked, decoded and scaled down to a thumbnail. Blocking (the daemon call, the
// file check, the decode): a background thread. Failures collapse into none; nothing is logged or shown
// here, the caller says what the user sees.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/render/images.h"

namespace kestrova {

class DaemonClient;

struct DesktopWallpaper {
  std::string value;                          // what the daemon answered: a path or a data URL
  std::optional<render::DisplayImage> image;  // the thumbnail; none when the picture does not decode
};

// The daemon's wallpaper (the daemon started first when it is not running): a data URL, or a path that
// names an existing regular file; none when there is none to give or the call fails.
[[nodiscard]] std::optional<std::string> fetch_desktop_wallpaper(DaemonClient& daemon);

// The longest side a picture for `target_size` logical pixels keeps: twice the size rounded up, at least 1.
[[nodiscard]] std::uint32_t wallpaper_thumbnail_side(float target_size);

// The picture scaled so its longer side is at most `max_side` (never enlarged, each side rounded up and at
// least 1).
[[nodiscard]] std::optional<render::DisplayImage> wallpaper_thumbnail(const render::DecodedImage& picture,
                                                                      std::uint32_t max_side);

// `fetch_desktop_wallpaper` and the thumbnail for `target_size`. None when the daemon gives nothing usable.
// The client is let go before returning.
[[nodiscard]] std::optional<DesktopWallpaper> load_desktop_wallpaper(std::shared_ptr<DaemonClient> client,
                                                                     float target_size);

}  // namespace kestrova
