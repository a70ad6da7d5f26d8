#pragma once
// The built-in colour themes, the 41-entry palette each expands to, and the installed theme.
//
// Main thread only: the installed palette and mode are application globals that windows read when they draw.
// The fixed accent colours are parsed once and may be read from any thread.

#include <QColor>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kestrova {

enum class ThemeMode : std::uint8_t { Light = 1, Dark = 2 };

// Eight slot colours as colour texts; `panel` is derived when absent.
struct ThemeSlots {
  std::string_view background, surface, foreground, accent, accent_foreground, border, muted;
  std::optional<std::string_view> panel;
};

struct ColorTheme {
  std::string_view id, label;
  ThemeSlots light, dark;
};

inline constexpr std::size_t kThemePaletteSize = 41;
// Entries addressed by position; each an exact 8-bit-per-channel colour from `quantize_color_to_hsla`.
using ThemePalette = std::array<QColor, kThemePaletteSize>;

// The 13 themes, "default" first.
[[nodiscard]] std::span<const ColorTheme> color_themes();
// The theme whose id equals `id` exactly; "default" for anything else.
[[nodiscard]] const ColorTheme& find_color_theme(std::string_view id);

[[nodiscard]] ThemePalette build_theme_palette(const ThemeSlots& slot_set, ThemeMode mode);

// Builds the palette of theme `id` in `mode`, installs it with the mode, and rebuilds and installs the kit
// theme (colour roles, shadows and the named style variants).
void apply_theme(ThemeMode mode, std::string_view id);
// `apply_theme`, then every open window draws again.
void apply_theme_and_refresh(ThemeMode mode, std::string_view id);

// The installed palette; before any `apply_theme`, the dark "default" palette (built, not installed).
[[nodiscard]] ThemePalette current_theme_palette();
// The installed mode; dark before any `apply_theme`.
[[nodiscard]] ThemeMode current_theme_mode();

// Fixed colours that do not follow the theme, each at `alpha` (0..1).
[[nodiscard]] QColor white_with_alpha(float alpha);
[[nodiscard]] QColor black_with_alpha(float alpha);
[[nodiscard]] QColor danger_color_with_alpha(float alpha);        // "#ef4444"
[[nodiscard]] QColor success_color_with_alpha(float alpha);       // "#22c55e"
[[nodiscard]] QColor orange_color_with_alpha(float alpha);        // "#f97316"
[[nodiscard]] QColor purple_color_with_alpha(float alpha);        // "#a855f7"
[[nodiscard]] QColor blue_color_with_alpha(float alpha);          // "#3b82f6"
[[nodiscard]] QColor light_red_color_with_alpha(float alpha);     // "#f87171"
[[nodiscard]] QColor close_button_hover_with_alpha(float alpha);  // "#c42b1c"

}  // namespace kestrova
