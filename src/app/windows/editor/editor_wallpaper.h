#pragma once
// The wallpaper predicates with which the editor's canvas and its fit decide how the screenshot is laid
// out: whether a composition is shown around it, whether the image keeps a margin, which framed form the
// stage takes; and the wallpaper's lengths at the preview scale.
//
// Pure functions, any thread.

#include "app/annotation/editor_document.h"
#include "app/render/wallpaper.h"

namespace kestrova {

// The wallpaper's lengths at a scale live with the render's wallpaper, which composes with them too.
using render::scale_wallpaper_settings;

// The wallpaper draws a background of its own (a gradient, a picture, or padding around the image).
[[nodiscard]] bool wallpaper_is_active(const WallpaperSettings& settings);
[[nodiscard]] bool wallpaper_is_visible(const WallpaperSettings& settings, bool has_layers);
// True when `flag` is set, else `wallpaper_is_visible` without layers.
[[nodiscard]] bool wallpaper_visible_or(const WallpaperSettings& settings, bool flag);
[[nodiscard]] bool wallpaper_has_no_margin(const WallpaperSettings& settings, bool has_layers);
// The first framed stage composition: the image is drawn inside an inset band or a corner mask.
[[nodiscard]] bool window_frame_inset(const WallpaperSettings& settings, bool has_layers);

}  // namespace kestrova
