/*
 * Expands a built-in theme's slot colours into a numbered palette and makes it the application's
 * look. `apply_theme` finds the theme by id, takes its light or dark slots, has
 * `build_theme_palette` mix them into 41 colours, stores these with the mode, and hands them to
 * `build_kit_theme`, whose result goes to `install_kit_theme`. Palette positions are the contract
 * between the two builders: one writes them in order, the other reads them by number. The stored
 * theme is reached through `installed_theme` alone, on the main thread. The fixed white, black and
 * accent colours bypass the palette and take their alpha per call.
 */
#include "app/theme/theme.h"

#include <algorithm>
#include <cctype>
#include <string>

#include "app/theme/color.h"
#include "app/theme/theme_kit.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

using std::nullopt;

// clang-format off
constexpr std::array<ColorTheme, 13> kThemes{{
  {"default", "Morvelin",
   {"#f1f1f4", "#fafafb", "#18181b", "#5f6cd9", "#ffffff", "#cacace", "#ececef", "#f6f6f9"},
   {"#070709", "#0e0e14", "#fafafa", "#8892ef", "#0a0a12", "#24242e", "#0e0e14", "#0b0b11"}},
  {"morvelin-legacy", "Morvelin Legacy",
   {"#f1f1f4", "#fafafb", "#18181b", "#478cc4", "#000000", "#cacace", "#ececef", "#f6f6f9"},
   {"#141416", "#1a1a1c", "#fcfcfc", "#88bae4", "#111113", "#303033", "#1a1a1c", "#161618"}},
  {"catppuccin", "Catppuccin",
   {"#eff1f5", "#ffffff", "#3d3f54", "#8839ef", "#ffffff", "#bcc0cc", "#e6e9ef", nullopt},
   {"#1e1e2e", "#27273a", "#d2daf5", "#cba6f7", "#1e1e2e", "#313244", "#181825", nullopt}},
  {"github", "GitHub",
   {"#ffffff", "#f6f8fa", "#1f2328", "#0969da", "#ffffff", "#d0d7de", "#f6f8fa", "#ffffff"},
   {"#0d1117", "#161b22", "#e6edf3", "#2f81f7", "#000000", "#30363d", "#0d1117", nullopt}},
  {"one", "One",
   {"#fafafa", "#ffffff", "#383a42", "#4078f2", "#000000", "#e5e5e6", "#eaeaeb", nullopt},
   {"#282c34", "#2c313a", "#dee0e6", "#61afef", "#282c34", "#3b4048", "#21252b", nullopt}},
  {"dracula", "Dracula",
   {"#fffbeb", "#ffffff", "#1f1f1f", "#644ac9", "#ffffff", "#d4cfc0", "#f3eedd", nullopt},
   {"#282a36", "#343746", "#f8f8f2", "#bd93f9", "#282a36", "#44475a", "#21222c", nullopt}},
  {"nord", "Nord",
   {"#eceff4", "#ffffff", "#2e3440", "#5e81ac", "#000000", "#d8dee9", "#e5e9f0", nullopt},
   {"#2e3440", "#3b4252", "#eff2f6", "#88c0d0", "#2e3440", "#434c5e", "#2b303b", nullopt}},
  {"tokyo-night", "Tokyo Night",
   {"#e1e2e7", "#ffffff", "#303651", "#2e7de9", "#000000", "#c4c8da", "#d6d8df", nullopt},
   {"#1a1b26", "#1f2335", "#cdd5f7", "#7aa2f7", "#1a1b26", "#292e42", "#16161e", nullopt}},
  {"gruvbox", "Gruvbox",
   {"#fbf1c7", "#f9f5d7", "#3c3836", "#d65d0e", "#000000", "#d5c4a1", "#ebdbb2", nullopt},
   {"#282828", "#32302f", "#f0e5c7", "#fe8019", "#282828", "#504945", "#1d2021", nullopt}},
  {"solarized", "Solarized",
   {"#fdf6e3", "#eee8d5", "#2e3c41", "#268bd2", "#000000", "#ddd6c1", "#eee8d5", nullopt},
   {"#002b36", "#073642", "#e3e8e8", "#268bd2", "#000000", "#0a4a5a", "#002028", nullopt}},
  {"rose-pine", "Ros\u00e9 Pine",
   {"#faf4ed", "#fffaf3", "#423e5c", "#907aa9", "#000000", "#dfdad9", "#f2e9e1", nullopt},
   {"#232136", "#2a273f", "#e0def4", "#c4a7e7", "#232136", "#44415a", "#1f1d2e", nullopt}},
  {"everforest", "Everforest",
   {"#fdf6e3", "#f4f0d9", "#374147", "#677700", "#ffffff", "#e0dcc7", "#efebd4", nullopt},
   {"#2d353b", "#343f44", "#eee8dd", "#a7c080", "#2d353b", "#475258", "#272e33", nullopt}},
  {"monokai", "Monokai",
   {"#fbfbf8", "#ffffff", "#2c2b29", "#e0156d", "#ffffff", "#e4e3da", "#f1f1ea", nullopt},
   {"#272822", "#2f302a", "#f8f8f2", "#f92672", "#000000", "#3e3d32", "#1d1e19", nullopt}},
}};
// clang-format on

constexpr Rgba kTransparent{0, 0, 0, 0};
constexpr std::string_view kNearWhite = "oklch(0.9911 0 0)";

Rgba with_alpha(Rgba color, float alpha) {
  // The share counts for the first colour, on a 0 to 100 scale: 0.85 mixes 85 parts of the colour
  // with 15 parts of transparent.
  return mix_color_ratio(color, alpha * 100.0f, kTransparent);
}

// Installed by apply_theme; main thread only.
struct InstalledTheme {
  ThemePalette palette;
  ThemeMode mode;
};
std::optional<InstalledTheme>& installed_theme() {
  KESTROVA_CHECK_UI_THREAD();
  // Stays empty until the first `apply_theme`; the two readers below test for that and fall back
  // to the dark default.
  static std::optional<InstalledTheme> theme;
  return theme;
}

QColor fixed_color(std::string_view text, float alpha) {
  // Quantised before the alpha is set, so the channels are rounded to 8 bits while the requested
  // alpha is not. Any alpha in the text is replaced.
  QColor color = quantize_color_to_hsla(parse_color(text));
  color.setAlphaF(std::clamp(alpha, 0.0f, 1.0f));
  return color;
}

// Kit colour roles from palette positions; the variants draw from the same palette.
KitTheme build_kit_theme(const ThemePalette& p, ThemeMode mode) {
  KitTheme kit;
  kit.name = "kestrova";
  kit.base = mode == ThemeMode::Light ? KitBase::Light : KitBase::Dark;
  // The numbers are positions in the `entries` table of `build_theme_palette`; moving an entry
  // there changes roles here without a compile error.
  kit.background = p[0];
  kit.foreground = p[1];
  kit.card = p[2];
  kit.card_foreground = p[13];
  kit.popover = p[12];
  kit.popover_foreground = p[27];
  kit.secondary = p[3];
  kit.secondary_foreground = p[1];
  kit.hover = p[8];
  kit.primary = p[9];
  kit.primary_foreground = p[10];
  kit.primary_hover = p[11];
  kit.input = p[15];
  kit.muted_foreground = p[14];
  kit.border = p[18];
  kit.muted = p[20];
  kit.panel = p[21];
  // Selection and ring share the accent at 52 percent, so content beneath stays visible through
  // them.
  kit.selection = p[34];
  kit.ring = p[34];
  kit.danger = p[38];
  kit.danger_foreground = p[40];
  kit.shadow_small = shadow_with_alpha(0.08f);
  kit.shadow_large = shadow_with_alpha(0.2f);

  const QColor none(0, 0, 0, 0);
  // Arguments are positional: two sizes, `height` and `font`, come last and default to 0, so a
  // style that sets only the font must pass 0 for the height, as the emphasis `compact` does with
  // `0, 12`.
  auto style = [](QColor bg, QColor fg, QColor border, QColor hover, QColor active, float radius, float px,
                  float py, float height = 0, float font = 0) {
    return StyleRecord{bg, fg, border, hover, active, radius, px, py, height, font};
  };
  // The two differ only in the hover tint, entry 22 (6 percent foreground) against entry 24 (9
  // percent); both use entry 23 (11 percent) when active.
  register_theme_variant(kit.interaction, "native", style(none, p[1], none, p[22], p[23], 6, 0, 0));
  register_theme_variant(kit.interaction, "appkit-hover", style(none, p[1], none, p[24], p[23], 6, 0, 0));

  // Names are unique per map, not overall: `compact` is registered in four maps with different
  // values. Entries 8 and 30 hold the same colour, so a style using them for hover and active gets
  // one colour for both, whichever order they come in.
  register_theme_variant(kit.popovers_and_bars, "compact", style(p[12], p[1], p[18], p[8], p[30], 8, 6, 4));
  register_theme_variant(kit.popovers_and_bars, "tool-popover",
                         style(p[12], p[1], p[19], p[8], p[30], 10, 8, 8));
  register_theme_variant(kit.popovers_and_bars, "toolbar",
                         style(p[21], p[1], p[18], p[8], p[30], 12, 6, 6, 44));

  register_theme_variant(kit.emphasis, "compact", style(none, p[1], none, p[22], p[23], 6, 6, 2, 0, 12));
  register_theme_variant(kit.emphasis, "accent", style(p[9], p[10], none, p[11], p[11], 6, 10, 4));
  register_theme_variant(kit.emphasis, "neutral", style(p[3], p[1], p[18], p[8], p[30], 6, 10, 4));

  VariantMap& b = kit.buttons;
  register_theme_variant(b, "compact", style(p[3], p[1], p[18], p[8], p[30], 6, 8, 2, 24, 12));
  register_theme_variant(b, "muted-action", style(p[20], p[14], p[18], p[8], p[30], 6, 12, 6));
  // This style and the disabled one below take fixed black and white instead of palette colours,
  // so they are the same in every theme. Here the background only deepens, from 0.55 to 0.7 on
  // hover and 0.8 when active.
  register_theme_variant(b, "overlay-trigger",
                         style(black_with_alpha(0.55f), white_with_alpha(1), none, black_with_alpha(0.7f),
                               black_with_alpha(0.8f), 8, 10, 6));
  // Background, hover and active are identical, so the pointer causes no visible change.
  register_theme_variant(b, "overlay-disabled",
                         style(black_with_alpha(0.35f), white_with_alpha(0.45f), none,
                               black_with_alpha(0.35f), black_with_alpha(0.35f), 8, 10, 6));
  register_theme_variant(b, "overlay-trigger-tinted", style(p[34], p[29], none, p[11], p[28], 8, 10, 6));
  register_theme_variant(b, "video-aspect", style(p[2], p[14], p[18], p[8], p[30], 6, 8, 4));
  register_theme_variant(b, "video-aspect-selected", style(p[28], p[29], p[28], p[11], p[11], 6, 8, 4));
  register_theme_variant(b, "muted", style(none, p[14], none, p[22], p[23], 6, 8, 4));
  register_theme_variant(b, "settings-secondary", style(p[5], p[1], p[33], p[8], p[30], 6, 12, 6));
  register_theme_variant(b, "danger", style(p[38], p[40], none, p[39], p[39], 6, 12, 6));
  register_theme_variant(b, "danger-text", style(none, p[38], none, p[22], p[23], 6, 8, 4));
  register_theme_variant(b, "overlay", style(p[36], p[37], p[19], p[30], p[8], 8, 10, 6));
  register_theme_variant(b, "preview", style(p[31], p[27], p[19], p[30], p[8], 8, 8, 4));
  register_theme_variant(b, "preview-pill", style(p[31], p[27], p[19], p[30], p[8], 999, 10, 4, 28));

  register_theme_variant(kit.inputs, "search", style(p[17], p[1], p[15], p[17], p[2], 8, 10, 6, 32));
  register_theme_variant(kit.inputs, "compact", style(p[2], p[1], p[15], p[2], p[2], 6, 6, 2, 24, 12));
  return kit;
}

}  // namespace

std::span<const ColorTheme> color_themes() {
  return kThemes;
}

// Compares ids exactly, so `GitHub` does not find `github`. The reference points into static data
// and stays valid for the whole run.
const ColorTheme& find_color_theme(std::string_view id) {
  for (const auto& theme : kThemes) {
    if (theme.id == id) return theme;
  }
  // The fallback relies on `default` staying first in the table.
  return kThemes[0];
}

// `mode` must describe the slots passed in: it selects the percentages and the ink, not the slots,
// so dark slots with `Light` would be mixed by the light rules.
ThemePalette build_theme_palette(const ThemeSlots& slot_set, ThemeMode mode) {
  const bool light = mode == ThemeMode::Light;
  const Rgba background = parse_color(slot_set.background), surface = parse_color(slot_set.surface),
             foreground = parse_color(slot_set.foreground), accent = parse_color(slot_set.accent),
             accent_foreground = parse_color(slot_set.accent_foreground),
             border = parse_color(slot_set.border), muted = parse_color(slot_set.muted);

  // Pulls the surface towards the text colour: 14 percent of it in light mode, 9 in dark.
  const Rgba hover = mix_color_ratio(surface, light ? 86 : 91, foreground);
  // In dark mode the raised colour is the hover colour itself, so entries 8, 12 and 30 coincide
  // there.
  const Rgba elevated = light ? mix_color_ratio(surface, 97, background) : hover;
  // The two borders differ only in dark mode, with 16 against 10 percent foreground; in light mode
  // both are 72 percent border and 28 percent surface.
  const Rgba strong_border = mix_color_ratio(border, light ? 72 : 84, light ? surface : foreground);
  const Rgba plain_border = mix_color_ratio(border, light ? 72 : 90, light ? surface : foreground);
  const float text_percent = light ? 73 : 82;
  const Rgba ink = parse_color(light ? "oklch(0.2103 0.0059 285.89)" : kNearWhite);
  const Rgba danger = parse_color(light ? "oklch(0.594 0.1967 24.63)" : "oklch(0.6532 0.2328 25.74)");
  // The accent's hover moves away from its text colour. In the default light theme `#ffffff`
  // selects black, so the accent darkens by a tenth; the default dark one has `#0a0a12`, which
  // selects white and lightens it. The test is on the text, lower-cased so `#FFFFFF` counts too;
  // another spelling of white would select white.
  std::string accent_fg_lower(slot_set.accent_foreground);
  // `unsigned char` matters, since `std::tolower` is undefined for negative values other than EOF.
  std::transform(accent_fg_lower.begin(), accent_fg_lower.end(), accent_fg_lower.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  const Rgba accent_shade = parse_color(accent_fg_lower == "#ffffff" ? "#000000" : "#ffffff");
  const Rgba near_white = parse_color(kNearWhite);

  // The order is fixed by the readers of the palette, so add new colours at the end and raise
  // `kThemePaletteSize`. Colours repeated under several numbers are separate roles: foreground
  // stands at 1, 13 and 27 for window, card and popover text. An absent `panel` becomes 84 percent
  // background and 16 percent surface at 21.
  const std::array<Rgba, kThemePaletteSize> entries{
      background,                                                                                // 0
      foreground,                                                                                // 1
      surface,                                                                                   // 2
      mix_color_ratio(surface, 88, background),                                                  // 3
      mix_color_ratio(surface, 74, background),                                                  // 4
      mix_color_ratio(surface, 94, background),                                                  // 5
      mix_color_ratio(foreground, 76, background),                                               // 6
      mix_color_ratio(foreground, 24, background),                                               // 7
      hover,                                                                                     // 8
      accent,                                                                                    // 9
      accent_foreground,                                                                         // 10
      mix_color_ratio(accent, 90, accent_shade),                                                 // 11
      elevated,                                                                                  // 12
      foreground,                                                                                // 13
      mix_color_ratio(foreground, text_percent, background),                                     // 14
      strong_border,                                                                             // 15
      mix_colors(elevated, 90, foreground, 2),                                                   // 16
      mix_color_ratio(surface, 82, background),                                                  // 17
      plain_border,                                                                              // 18
      with_alpha(plain_border, 0.85f),                                                           // 19
      muted,                                                                                     // 20
      slot_set.panel ? parse_color(*slot_set.panel) : mix_color_ratio(background, 84, surface),  // 21
      with_alpha(foreground, 0.06f),                                                             // 22
      with_alpha(foreground, 0.11f),                                                             // 23
      with_alpha(foreground, 0.09f),                                                             // 24
      surface,                                                                                   // 25
      surface,                                                                                   // 26
      foreground,                                                                                // 27
      accent,                                                                                    // 28
      accent_foreground,                                                                         // 29
      hover,                                                                                     // 30
      mix_color_ratio(surface, 88, background),                                                  // 31
      mix_color_ratio(foreground, 76, background),                                               // 32
      strong_border,                                                                             // 33
      with_alpha(accent, 0.52f),                                                                 // 34
      parse_color("oklch(0.65 0.24 26.65)"),                                                     // 35
      mix_color_ratio(hover, 96, ink),                                                           // 36
      ink,                                                                                       // 37
      danger,                                                                                    // 38
      mix_color_ratio(danger, 90, near_white),                                                   // 39
      near_white,                                                                                // 40
  };
  ThemePalette palette;
  // Mixing works on float channels and rounding happens once, here, so a mix built on another mix,
  // such as entry 19 on the plain border, does not add up rounding errors.
  std::transform(entries.begin(), entries.end(), palette.begin(), quantize_color_to_hsla);
  return palette;
}

void apply_theme(ThemeMode mode, std::string_view id) {
  const ColorTheme& theme = find_color_theme(id);
  // The same mode picks the slots and the mixing rules, which keeps the two in step.
  ThemePalette palette = build_theme_palette(mode == ThemeMode::Light ? theme.light : theme.dark, mode);
  installed_theme() = InstalledTheme{palette, mode};
  install_kit_theme(build_kit_theme(palette, mode));
}

void apply_theme_and_refresh(ThemeMode mode, std::string_view id) {
  // Must come first, so that the windows redrawn afterwards read the new colours.
  apply_theme(mode, id);
  redraw_all_windows();
}

ThemePalette current_theme_palette() {
  if (const auto& installed = installed_theme()) return installed->palette;
  // Parsed and mixed again on every call until a theme is installed.
  return build_theme_palette(kThemes[0].dark, ThemeMode::Dark);
}

ThemeMode current_theme_mode() {
  const auto& installed = installed_theme();
  // Matches the palette fallback above, so mode and palette agree before the first install.
  return installed ? installed->mode : ThemeMode::Dark;
}

QColor white_with_alpha(float alpha) {
  return fixed_color("#ffffff", alpha);
}
QColor black_with_alpha(float alpha) {
  return fixed_color("#000000", alpha);
}

// Each accent parses its text once, in a static local whose initialisation C++ makes thread-safe,
// then copies it and sets the clamped alpha on the copy, so callers never alter the shared base.
// White and black above are parsed at each call.
#define KESTROVA_FIXED_ACCENT(function, text)        \
  QColor function(float alpha) {                     \
    static const QColor base = fixed_color(text, 1); \
    QColor color = base;                             \
    color.setAlphaF(std::clamp(alpha, 0.0f, 1.0f));  \
    return color;                                    \
  }
KESTROVA_FIXED_ACCENT(danger_color_with_alpha, "#ef4444")
KESTROVA_FIXED_ACCENT(success_color_with_alpha, "#22c55e")
KESTROVA_FIXED_ACCENT(orange_color_with_alpha, "#f97316")
KESTROVA_FIXED_ACCENT(purple_color_with_alpha, "#a855f7")
KESTROVA_FIXED_ACCENT(blue_color_with_alpha, "#3b82f6")
KESTROVA_FIXED_ACCENT(light_red_color_with_alpha, "#f87171")
KESTROVA_FIXED_ACCENT(close_button_hover_with_alpha, "#c42b1c")
#undef KESTROVA_FIXED_ACCENT

}  // namespace kestrova
