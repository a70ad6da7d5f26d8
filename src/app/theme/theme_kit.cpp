/*
 * Holds the installed kit theme and maps it onto Qt. `install_kit_theme` derives a `QPalette` from
 * the colour roles, stores the theme and gives the palette to the application; callers then read
 * the theme through `current_kit_theme`. `redraw_all_windows` is a separate step that asks the
 * open windows to paint again.
 */
#include "app/theme/theme_kit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <optional>

#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

// Main thread only.
std::optional<KitTheme>& installed_kit_theme() {
  KESTROVA_CHECK_UI_THREAD();
  static std::optional<KitTheme> theme;
  return theme;
}

int to_byte(float channel) {
  // 0.52 scales to 132.6 and gives 133; values above 1 stop at 255 before the cast, which would be
  // undefined for a float outside the range of `int`.
  float scaled = std::round(channel * 255.0f);
  if (!(scaled >= 0.0f)) return 0;  // NaN too
  return static_cast<int>(std::min(scaled, 255.0f));
}

}  // namespace

QColor quantize_color_to_hsla(Rgba color) {
  return QColor(to_byte(color.r), to_byte(color.g), to_byte(color.b), to_byte(color.a));
}

BoxShadow shadow_with_alpha(float alpha) {
  QColor black(0, 0, 0);
  black.setAlphaF(std::clamp(alpha, 0.0f, 1.0f));
  return BoxShadow{black, 0.0f, 20.0f, 60.0f, 0.0f};
}

void register_theme_variant(VariantMap& variants, std::string_view name, StyleRecord style) {
  // Registering a name again replaces its style.
  variants.insert_or_assign(std::string(name), std::move(style));
}

QPalette kit_palette(const KitTheme& theme) {
  QPalette palette;
  auto set_all = [&](QPalette::ColorRole role, const QColor& color) {
    palette.setColor(QPalette::All, role, color);
  };
  set_all(QPalette::Window, theme.background);
  set_all(QPalette::WindowText, theme.foreground);
  set_all(QPalette::Base, theme.card);
  set_all(QPalette::AlternateBase, theme.muted);
  set_all(QPalette::Text, theme.card_foreground);
  set_all(QPalette::Button, theme.secondary);
  set_all(QPalette::ButtonText, theme.secondary_foreground);
  set_all(QPalette::BrightText, theme.danger_foreground);
  set_all(QPalette::Highlight, theme.primary);
  set_all(QPalette::HighlightedText, theme.primary_foreground);
  set_all(QPalette::ToolTipBase, theme.popover);
  set_all(QPalette::ToolTipText, theme.popover_foreground);
  set_all(QPalette::PlaceholderText, theme.muted_foreground);
  set_all(QPalette::Link, theme.primary);
  set_all(QPalette::LinkVisited, theme.primary_hover);
  set_all(QPalette::Light, theme.hover);
  set_all(QPalette::Midlight, theme.hover);
  set_all(QPalette::Mid, theme.border);
  set_all(QPalette::Dark, theme.input);
  set_all(QPalette::Shadow, theme.shadow_large.color);
  // Has to follow the calls above: `All` includes the disabled group and would overwrite these.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, theme.muted_foreground);
  }
  return palette;
}

void install_kit_theme(KitTheme theme) {
  // Derived before `theme` is moved from below.
  QPalette palette = kit_palette(theme);
  installed_kit_theme() = std::move(theme);
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr)
    QGuiApplication::setPalette(palette);
}

const KitTheme* current_kit_theme() {
  auto& theme = installed_kit_theme();
  // The pointer refers to the installed storage, so the next install changes what it shows; null
  // before the first.
  return theme ? &*theme : nullptr;
}

void redraw_all_windows() {
  KESTROVA_CHECK_UI_THREAD();
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    for (QWidget* widget : QApplication::topLevelWidgets()) widget->update();
  }
  // A `QApplication` is also a `QGuiApplication`, so both blocks run in a widget program; this one
  // also reaches windows that have no widget.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
    for (QWindow* window : QGuiApplication::topLevelWindows()) window->requestUpdate();
  }
}

}  // namespace kestrova
