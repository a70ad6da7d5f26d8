#pragma once
// The component kit's theming layer: the colour type every palette entry has, drop shadows, named style
// variants and the installed kit theme that widgets read. It holds data only; widgets come with the shell.
//
// Main thread only, except `quantize_color_to_hsla` and `shadow_with_alpha`, which are pure.

#include <QColor>
#include <QPalette>
#include <map>
#include <string>
#include <string_view>

#include "app/theme/color.h"

namespace kestrova {

// Rounds each channel to 8 bits (saturating) and gives Qt's colour; hue, saturation and lightness are read
// from it on demand (`hslHueF` ...). It stays in RGB form because Qt's stored HSL form does not round-trip
// every 8-bit colour. Never fails.
[[nodiscard]] QColor quantize_color_to_hsla(Rgba color);

struct BoxShadow {
  QColor color;
  float offset_x_px = 0, offset_y_px = 0, blur_radius_px = 0, spread_px = 0;
};

// Black at `alpha`, 0 px right, 20 px down, blur 60 px, no spread.
[[nodiscard]] BoxShadow shadow_with_alpha(float alpha);

// How one named variant of an element looks; built from palette colours. Zero sizes mean "the element's own".
struct StyleRecord {
  QColor background, foreground, border, hover_background, active_background;
  float corner_radius_px = 0, padding_x_px = 0, padding_y_px = 0, height_px = 0, font_size_px = 0;
  friend bool operator==(const StyleRecord&, const StyleRecord&) = default;
};

using VariantMap = std::map<std::string, StyleRecord, std::less<>>;

// Stores `style` under `name`, replacing what was there.
void register_theme_variant(VariantMap& variants, std::string_view name, StyleRecord style);

enum class KitBase { Light, Dark };

// The kit's colour roles; one map of named variants per group.
struct KitTheme {
  std::string name;
  KitBase base = KitBase::Dark;
  QColor background, foreground, card, card_foreground, popover, popover_foreground, primary,
      primary_foreground, primary_hover, secondary, secondary_foreground, muted, muted_foreground, hover,
      border, input, ring, danger, danger_foreground, panel, selection;
  BoxShadow shadow_small, shadow_large;
  VariantMap interaction, popovers_and_bars, emphasis, buttons, inputs;
};

// The kit theme's colours as a Qt palette.
[[nodiscard]] QPalette kit_palette(const KitTheme& theme);

// Installs `theme` (replacing the last one) and, when a Qt GUI application runs, its palette.
void install_kit_theme(KitTheme theme);
// The installed kit theme; nullptr before the first install.
[[nodiscard]] const KitTheme* current_kit_theme();

// Asks every open window to draw again.
void redraw_all_windows();

}  // namespace kestrova
