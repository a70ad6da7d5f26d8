/*
 * Checks how a colour theme turns into a palette and how that palette is installed for the whole
 * process. palette_dump writes every theme in both modes as text, which is compared with a golden
 * file, while the smaller tests explain single slots, rounding and fallbacks. Slot numbers such as
 * 0, 11 and 21 are fixed positions in the palette, so reordering the entries breaks both kinds of
 * test. ApplyTheme depends on process-wide state and expects that no theme has been installed
 * before it runs.
 */
#include "app/theme/theme.h"

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <fstream>
#include <sstream>
#include <string>

#include "app/theme/color.h"
#include "app/theme/theme_kit.h"
#include "support/qt_app.h"

namespace kestrova {
namespace {

// The text holds 8-bit RGB with alpha, so a colour stored as HSL can be compared with a plain hex
// value.
std::string hex(const QColor& color) {
  return color.name(QColor::HexArgb).toStdString();
}

// One line per theme and mode: id, mode, then the 41 entries as #aarrggbb.
std::string palette_dump() {
  std::ostringstream out;
  for (const auto& theme : color_themes()) {
    // Light comes before dark, and themes keep the order of color_themes(); both orders are part
    // of the golden file.
    for (ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
      ThemePalette palette = build_theme_palette(mode == ThemeMode::Light ? theme.light : theme.dark, mode);
      out << theme.id << (mode == ThemeMode::Light ? " light" : " dark");
      for (const QColor& color : palette) out << ' ' << hex(color);
      out << '\n';
    }
  }
  return out.str();
}

TEST(ThemePalette, MatchesTheGoldenDumpOfEveryTheme) {
  const std::string golden_path = KESTROVA_THEME_FIXTURES "/palettes.golden";
  const std::string dump = palette_dump();
  // With the variable set, the golden file is rewritten first and then compared with the same
  // dump, so that run passes whatever the colours are; the file's diff is what needs checking. The
  // temporary stream closes at the end of the statement, so the text is on disk before it is read
  // back.
  if (std::getenv("KESTROVA_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path) << dump;
  std::ifstream in(golden_path);
  ASSERT_TRUE(in) << golden_path;
  std::stringstream golden;
  golden << in.rdbuf();
  EXPECT_EQ(dump, golden.str());
}

TEST(ThemePalette, EntriesFollowTheSlots) {
  const ColorTheme& catppuccin = find_color_theme("catppuccin");
  ThemePalette light = build_theme_palette(catppuccin.light, ThemeMode::Light);
  EXPECT_EQ(hex(light[0]), "#ffeff1f5");
  EXPECT_EQ(hex(light[1]), "#ff3d3f54");
  EXPECT_EQ(hex(light[9]), "#ff8839ef");
  // No panel colour: the 84/16 mix of background and surface.
  EXPECT_EQ(light[21], quantize_color_to_hsla(mix_color_texts("#eff1f5", 84, "#ffffff")));
  EXPECT_EQ(light[34].alpha(), 133);  // 0.52 * 255 rounded
  EXPECT_EQ(light[22].alpha(), 15);   // foreground at 0.06

  // White text on the accent darkens the hover shade, black text lightens it.
  ThemePalette standard = build_theme_palette(find_color_theme("default").light, ThemeMode::Light);
  ThemePalette legacy = build_theme_palette(find_color_theme("morvelin-legacy").light, ThemeMode::Light);
  // Slot 11 is the hover shade: 90 percent accent with 10 percent of black or white.
  EXPECT_EQ(standard[11], quantize_color_to_hsla(mix_color_texts("#5f6cd9", 90, "#000000")));
  EXPECT_EQ(legacy[11], quantize_color_to_hsla(mix_color_texts("#478cc4", 90, "#ffffff")));
}

// Steps of 3, 5 and 7 sample 86 x 52 x 37 = 165,464 colours. Each must survive the trip through
// HSL without moving by even one level, and alpha 0.5 is 127.5, rounded up to 128.
TEST(QuantizeColor, KeepsEveryEightBitColourExactly) {
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 5) {
      for (int b = 0; b < 256; b += 7) {
        QColor rgb = quantize_color_to_hsla(Rgba{r / 255.0f, g / 255.0f, b / 255.0f, 0.5f});
        ASSERT_EQ(rgb.red(), r);
        ASSERT_EQ(rgb.green(), g);
        ASSERT_EQ(rgb.blue(), b);
        ASSERT_EQ(rgb.alpha(), 128);
      }
    }
  }
  // Channels outside 0 to 1 are clamped: 1.5 gives 255 and -0.2 gives 0. toRgb is needed because
  // QColor's equality also compares the colour model.
  EXPECT_EQ(quantize_color_to_hsla(Rgba{1.5f, -0.2f, 0.5f, 1}).toRgb(), QColor(255, 0, 128, 255));
}

TEST(FindColorTheme, ExactIdOrDefault) {
  EXPECT_EQ(color_themes().size(), 13u);
  EXPECT_EQ(find_color_theme("nord").label, "Nord");
  EXPECT_EQ(find_color_theme("rose-pine").label, "Ros\u00e9 Pine");
  // The lookup neither folds case nor trims spaces, and an empty or unknown id yields the default
  // theme instead of an error.
  for (std::string_view id : {"Nord", "", "solarized-dark", " nord"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(find_color_theme(id).id, "default");
  }
}

TEST(ApplyTheme, InstallsPaletteModeAndKitTheme) {
  // Before anything is installed: dark "default", built on the spot.
  EXPECT_EQ(current_theme_mode(), ThemeMode::Dark);
  EXPECT_EQ(current_theme_palette(), build_theme_palette(find_color_theme("default").dark, ThemeMode::Dark));
  EXPECT_EQ(current_kit_theme(), nullptr);

  // Needed from here on, since applying a theme also sets the application's palette, which is
  // checked below.
  auto app = test::make_qt_app<QGuiApplication>();

  apply_theme(ThemeMode::Light, "gruvbox");
  ThemePalette first = current_theme_palette();
  EXPECT_EQ(current_theme_mode(), ThemeMode::Light);
  EXPECT_EQ(first, build_theme_palette(find_color_theme("gruvbox").light, ThemeMode::Light));
  // Applying the same theme twice must leave the palette unchanged.
  apply_theme(ThemeMode::Light, "gruvbox");
  EXPECT_EQ(current_theme_palette(), first);

  const KitTheme* kit = current_kit_theme();
  ASSERT_NE(kit, nullptr);
  EXPECT_EQ(kit->name, "kestrova");
  EXPECT_EQ(kit->base, KitBase::Light);
  // QColor stores alpha in 16 bits, so 0.08 does not come back exactly; the expected value goes
  // through the same helper to be rounded alike.
  EXPECT_EQ(kit->shadow_small.color.alphaF(), shadow_with_alpha(0.08f).color.alphaF());
  EXPECT_EQ(kit->shadow_large.offset_y_px, 20.0f);
  EXPECT_EQ(kit->shadow_large.blur_radius_px, 60.0f);
  // Collects the keys in the map's own order, which is alphabetical, so the expected lists have to
  // be sorted too.
  auto names = [](const VariantMap& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(names(kit->interaction), (V{"appkit-hover", "native"}));
  EXPECT_EQ(names(kit->popovers_and_bars), (V{"compact", "tool-popover", "toolbar"}));
  EXPECT_EQ(names(kit->emphasis), (V{"accent", "compact", "neutral"}));
  EXPECT_EQ(kit->buttons.size(), 14u);
  EXPECT_TRUE(kit->buttons.contains("preview-pill"));
  EXPECT_EQ(names(kit->inputs), (V{"compact", "search"}));
  EXPECT_EQ(QGuiApplication::palette().color(QPalette::Window), first[0]);

  // An unknown id falls back to the default theme, but the requested mode still applies.
  apply_theme_and_refresh(ThemeMode::Dark, "no-such-theme");
  EXPECT_EQ(current_theme_mode(), ThemeMode::Dark);
  EXPECT_EQ(current_theme_palette(), build_theme_palette(find_color_theme("default").dark, ThemeMode::Dark));
  EXPECT_EQ(current_kit_theme()->base, KitBase::Dark);
}

TEST(FixedColours, KeepTheirColourAndTakeTheAlpha) {
  EXPECT_EQ(danger_color_with_alpha(1).toRgb(), QColor(0xef, 0x44, 0x44));
  EXPECT_EQ(success_color_with_alpha(0.5f).toRgb().green(), 0xc5);
  // The tolerance covers the rounding of alpha inside QColor.
  EXPECT_NEAR(success_color_with_alpha(0.5f).alphaF(), 0.5, 1e-3);
  EXPECT_EQ(close_button_hover_with_alpha(1).toRgb(), QColor(0xc4, 0x2b, 0x1c));
  EXPECT_EQ(white_with_alpha(0).alpha(), 0);
  EXPECT_EQ(black_with_alpha(1).toRgb(), QColor(0, 0, 0));
}

TEST(ThemeKit, RegisterReplacesAndShadowIsBlack) {
  VariantMap map;
  StyleRecord small, large;
  small.corner_radius_px = 4;
  large.corner_radius_px = 9;
  register_theme_variant(map, "muted", small);
  // The second registration under one name wins: the map still has one entry, with radius 9 and
  // not 4.
  register_theme_variant(map, "muted", large);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.at("muted").corner_radius_px, 9);
  BoxShadow shadow = shadow_with_alpha(0.2f);
  // rgb() fills the top byte with full alpha, so the mask removes it and leaves just the colour.
  EXPECT_EQ(shadow.color.rgb() & 0xffffff, 0u);
  EXPECT_NEAR(shadow.color.alphaF(), 0.2, 1e-3);
  EXPECT_EQ(shadow.offset_x_px, 0);
  EXPECT_EQ(shadow.spread_px, 0);
}

}  // namespace
}  // namespace kestrova
