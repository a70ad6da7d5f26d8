#pragma once
// Private to the wallpaper sheet's files: its painted controls and layout helpers, the widgets whose values
// follow the props without a rebuild, and one rebuild's sections. Main thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QAbstractButton>
#include <QColor>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>
#include <QVBoxLayout>

#include "app/ui/icons.h"
#include "app/windows/editor/wallpaper_sheet.h"

namespace kestrova {

// Widgets whose values follow the props without a rebuild.
struct WallpaperSheet::Parts {
  struct Slider {
    QSlider* slider = nullptr;
    QLabel* value = nullptr;
    double scale = 100;  // slider units per value unit
    double WallpaperSettings::*field = nullptr;
  };
  std::vector<Slider> sliders;
  QLineEdit* preset_name = nullptr;
  QAbstractButton* preset_save = nullptr;
  QSlider* angle = nullptr;
  QLabel* angle_value = nullptr;
  std::vector<QLineEdit*> color_fields;
  std::vector<QWidget*> painted;  // redrawn on every props change
};

namespace wallpaper_sheet_detail {

struct SheetColors {
  QColor foreground{230, 230, 230}, muted_foreground{150, 150, 150}, border{64, 64, 64}, panel{28, 28, 30},
      accent{59, 130, 246}, muted{45, 45, 48};
};

SheetColors sheet_colors();
QColor alpha_times(QColor c, double factor);
QColor paint_color(const std::string& text);
QString qs(std::string_view s);
QLabel* text(QWidget* parent, std::string_view content, int px, int weight, const QColor& color);
QLabel* section_label(QWidget* parent, std::string_view content, bool muted, const SheetColors& c);
QWidget* row(QWidget* parent, int gap, QHBoxLayout** layout_out);

void paint_stops(QPainter& p, const QRectF& box, const std::vector<std::string>& colors, double angle);
void paint_cover(QPainter& p, const QRectF& box, const QImage& image);
void paint_placeholder(QPainter& p, const QRectF& box, std::string_view icon_name, double opacity,
                       const SheetColors& c);

// A painted widget that asks `paint` for its content.
class Painted : public QWidget {
 public:
  Painted(std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
      : QWidget(parent), paint_(std::move(paint)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_(p, QRectF(rect()));
  }

 private:
  std::function<void(QPainter&, const QRectF&)> paint_;
};

enum class ButtonLook : std::uint8_t { Ghost, Muted, Outline, Accent };

// The sheet's buttons: an optional icon and an optional label, painted in the theme's colours.
class SheetButton : public QAbstractButton {
 public:
  SheetButton(std::string_view id, std::string_view icon_name, float icon_px, std::string_view label,
              ButtonLook look, QWidget* parent);
  QColor icon_color;  // invalid: the look's colour

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  Icon icon_;
  QString label_;
  ButtonLook look_;
};

SheetButton* icon_button(QWidget* parent, std::string_view id, std::string_view icon_name,
                         std::string_view tip, ButtonLook look = ButtonLook::Muted);
// `unit`: how many steps of the range make one whole unit (100 for a range in hundredths).
QSlider* slider(QWidget* parent, std::string_view id, int maximum, int unit);
QComboBox* select(QWidget* parent, std::string_view id, std::string_view placeholder);
QLineEdit* field(QWidget* parent, std::string_view id, const std::string& value,
                 std::string_view placeholder);

// A window frame choice: the miniature window over its label, 88 px wide.
class FrameTile : public QAbstractButton {
 public:
  FrameTile(std::string_view value, std::string_view label, bool selected, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::string value_;
  QString label_;
  bool selected_;
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kAspectRatios{{
    {"auto", "Auto"},
    {"1:1", "1:1"},
    {"4:3", "4:3"},
    {"3:2", "3:2"},
    {"16:9", "16:9"},
    {"16:10", "16:10"},
    {"21:9", "21:9"},
    {"9:16", "9:16"},
    {"3:4", "3:4"},
    {"2:3", "2:3"},
}};

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kWindowFrames{{
    {"none", "None"},
    {"macos-light", "macOS Light"},
    {"macos-dark", "macOS Dark"},
    {"windows-light", "Windows Light"},
    {"windows-dark", "Windows Dark"},
}};

std::string title_case(std::string_view id);
// Lays `tiles` out in `column` of `box`, `per_line` to a line and `gap` apart, each line from the left.
void wrap_tiles(QWidget* box, QVBoxLayout* column, const std::vector<QWidget*>& tiles, std::size_t per_line,
                int gap);
// A wrapping row of the sheet's 49.6 px tiles, five to a line.
QWidget* tile_grid(QWidget* parent, const std::vector<QWidget*>& tiles);

}  // namespace wallpaper_sheet_detail

// One rebuild of the sheet, a function a section: each adds its widgets to `column` of `content`, in the
// sheet's order, and keeps what follows the props in the sheet's parts.
struct WallpaperSheet::Build {
  WallpaperSheet& sheet;
  wallpaper_sheet_detail::SheetColors colors;
  QWidget* content;
  QVBoxLayout* column;

  // A click's handler that sends `event`.
  [[nodiscard]] std::function<void()> send(EditorOptionEvent event) const;
  // A slider with its label and value over it, for `member` in 0 to `maximum`; its column, for a caption.
  QVBoxLayout* slider_row(QWidget* parent, QVBoxLayout* into, std::string_view id, std::string_view label,
                          double WallpaperSettings::*member, double maximum, bool disabled,
                          std::function<EditorOptionEvent(double)> make) const;

  // The background editor (wallpaper_sheet_editor.cpp).
  void background_editor(const BackgroundEditorState& ed) const;
  void editor_header(const BackgroundEditorState& ed) const;
  void editor_preview() const;
  void editor_kind_tabs(const BackgroundEditorState& ed) const;
  void editor_picture(const BackgroundEditorState& ed) const;
  void editor_stops(const BackgroundEditorState& ed) const;
  void editor_palette(const BackgroundEditorState& ed) const;
  void editor_angle() const;
  void editor_footer(const BackgroundEditorState& ed) const;

  // The wallpaper's choices (wallpaper_sheet_sections.cpp).
  void wallpaper() const;
  void header() const;
  void preset_form() const;
  void presets() const;
  void backgrounds() const;
  [[nodiscard]] QWidget* desktop_tile(QWidget* parent) const;
  [[nodiscard]] std::vector<QWidget*> background_tiles(QWidget* parent) const;
  void aspect_and_balance() const;
  void sliders() const;
  void window_frames() const;
};

}  // namespace kestrova
