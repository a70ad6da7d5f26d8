/*
 * Answers yes-or-no layout questions from the wallpaper settings alone, with the visibility test
 * building on wallpaper_is_active, which looks only at gradient, picture and padding, and on
 * has_frame, which asks whether the frame style has a theme.
 */
#include "app/windows/editor/editor_wallpaper.h"

#include <cmath>

#include "app/render/window_frame.h"

namespace kestrova {
namespace {

bool has_frame(const WallpaperSettings& w) {
  return render::window_frame_theme(w.window_frame.style).has_value();
}

}  // namespace

bool wallpaper_is_active(const WallpaperSettings& w) {
  return w.gradient.has_value() || w.background_image.has_value() || w.padding > 0;
}

bool wallpaper_is_visible(const WallpaperSettings& w, bool has_layers) {
  if (wallpaper_is_active(w)) return true;
  if (!w.balance && w.inset <= 0 && (w.corners > 0 || w.shadow > 0)) return true;
  if (has_layers) return w.inset > 0 || has_frame(w);
  // Without layers, balance is enough by itself at inset 0: balanced settings with no background,
  // corners, shadow or frame are visible here, while the same settings with layers are not.
  return w.inset > 0 || (w.balance && w.inset <= 0) || has_frame(w);
}

bool wallpaper_visible_or(const WallpaperSettings& w, bool flag) {
  return flag || wallpaper_is_visible(w, false);
}

bool wallpaper_has_no_margin(const WallpaperSettings& w, bool has_layers) {
  const bool frame = has_frame(w);
  if (has_layers) return !frame;
  if (w.balance) return frame && w.inset <= 0 && w.corners <= 0;
  if (!(w.inset <= 0)) return false;  // a positive inset, or one that is not a number
  return frame ? w.corners <= 0 : (w.corners > 0 || w.shadow > 0);
}

bool window_frame_inset(const WallpaperSettings& w, bool has_layers) {
  if (has_layers || !wallpaper_is_visible(w, false)) return false;
  if (w.balance) return !has_frame(w) && (w.corners > 0 || w.shadow > 0);
  if (wallpaper_is_active(w)) return true;
  if (w.corners > 0 || w.shadow > 0) return false;
  return !has_frame(w);
}

}  // namespace kestrova
