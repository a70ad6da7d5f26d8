// The wallpaper's sections of the wallpaper sheet: presets, backgrounds, layout sliders and window frame.
#include "app/windows/editor/wallpaper_sheet_internal.h"

#include <algorithm>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "app/render/color_text.h"
#include "app/render/render_caches.h"
#include "app/render/wallpaper.h"
#include "app/render/wallpaper_svg.h"
#include "app/ui/primitives.h"
#include "app/ui/toggle_switch.h"

namespace kestrova {

namespace e = editor_event;
using namespace wallpaper_sheet_detail;

namespace {

SwatchTile* titled(SwatchTile* tile, const std::string& title, bool selected) {
  const std::string hover = swatch_hover_text(title, selected);
  tile->setToolTip(qs(hover));
  tile->setAccessibleName(qs(hover));
  return tile;
}

}  // namespace

void WallpaperSheet::Build::wallpaper() const {
  header();
  if (sheet.props_.state->preset_name) {
    preset_form();
  } else {
    presets();
  }
  backgrounds();
  aspect_and_balance();
  sliders();
  window_frames();
  column->addStretch(1);
}

void WallpaperSheet::Build::header() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  QHBoxLayout* head = nullptr;
  QWidget* head_row = row(content, 0, &head);
  head->addWidget(text(head_row, "Wallpaper", 14, 500, c.foreground));
  head->addStretch(1);
  auto* close = icon_button(head_row, "wallpaper-sheet-close", "x", "Close", ButtonLook::Ghost);
  QObject::connect(close, &QAbstractButton::clicked, self, send(e::SelectTool{EditorTool::Select}));
  head->addWidget(close);
  column->addWidget(head_row);
}

void WallpaperSheet::Build::preset_form() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSheetState& s = *sheet.props_.state;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  auto* form = new QWidget(content);
  form->setObjectName("wallpaper-preset-form");
  auto* col = new QVBoxLayout(form);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(12);
  QHBoxLayout* top = nullptr;
  QWidget* top_row = row(form, 0, &top);
  top->addWidget(section_label(top_row, "Save Preset", false, c));
  top->addStretch(1);
  auto* x = icon_button(top_row, "wallpaper-preset-cancel", "x", "Cancel");
  QObject::connect(x, &QAbstractButton::clicked, self, send(e::CancelPresetName{}));
  top->addWidget(x);
  col->addWidget(top_row);
  auto* summary = new Painted(
      [c](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha_times(c.muted, 0.5));
        p.drawRoundedRect(r, 6, 6);
      },
      form);
  auto* summary_col = new QVBoxLayout(summary);
  summary_col->setContentsMargins(8, 8, 8, 8);
  summary_col->setSpacing(4);
  summary_col->addWidget(text(summary, "Preview:", 12, 400, c.muted_foreground));
  QLabel* line = text(summary,
                      fmt::format("Padding: {}, Corners: {}, Shadow: {}", rounded_value_label(w.padding),
                                  rounded_value_label(w.corners), rounded_value_label(w.shadow)),
                      12, 400, c.foreground);
  line->setObjectName("wallpaper-preset-summary");
  summary_col->addWidget(line);
  col->addWidget(summary);
  self->parts_->preset_name = field(form, "wallpaper-preset-name", *s.preset_name, "Preset name");
  QObject::connect(self->parts_->preset_name, &QLineEdit::textEdited, self, [self](const QString& typed) {
    if (self->preset_name_typed) self->preset_name_typed(typed.toStdString());
  });
  QObject::connect(self->parts_->preset_name, &QLineEdit::returnPressed, self, [self] {
    if (self->props_.state->preset_name && render::trimmed_non_empty(*self->props_.state->preset_name))
      self->sink_(e::SavePreset{});
  });
  col->addWidget(self->parts_->preset_name);
  QHBoxLayout* buttons = nullptr;
  QWidget* buttons_row = row(form, 8, &buttons);
  auto* cancel =
      new SheetButton("wallpaper-preset-cancel-button", {}, 0, "Cancel", ButtonLook::Outline, buttons_row);
  QObject::connect(cancel, &QAbstractButton::clicked, self, send(e::CancelPresetName{}));
  buttons->addWidget(cancel);
  auto* save =
      new SheetButton("wallpaper-preset-save-button", {}, 0, "Save", ButtonLook::Accent, buttons_row);
  QObject::connect(save, &QAbstractButton::clicked, self, send(e::SavePreset{}));
  self->parts_->preset_save = save;
  buttons->addWidget(save);
  buttons->addStretch(1);
  col->addWidget(buttons_row);
  column->addWidget(form);
}

void WallpaperSheet::Build::presets() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSheetState& s = *sheet.props_.state;
  const WallpaperConfig& config = sheet.props_.config;
  auto* block = new QWidget(content);
  block->setObjectName("wallpaper-presets");
  auto* col = new QVBoxLayout(block);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(8);
  QHBoxLayout* top = nullptr;
  QWidget* top_row = row(block, 8, &top);
  top->addWidget(section_label(top_row, "Presets", false, c));
  auto* save = new SheetButton("wallpaper-preset-save", "save", 14, "Save", ButtonLook::Muted, top_row);
  QObject::connect(save, &QAbstractButton::clicked, self, send(e::StartPresetName{}));
  top->addWidget(save);
  top->addStretch(1);
  col->addWidget(top_row);
  if (config.presets.empty()) {
    QLabel* caption =
        text(block, "No presets saved yet. Use the Save button to create one.", 12, 400, c.muted_foreground);
    caption->setObjectName("wallpaper-preset-caption");
    caption->setWordWrap(true);
    col->addWidget(caption);
  } else {
    QHBoxLayout* pick = nullptr;
    QWidget* pick_row = row(block, 8, &pick);
    QComboBox* presets = select(pick_row, "wallpaper-preset", "Preset");
    int selected = -1;
    for (const WallpaperPreset& p : config.presets) {
      const bool is_default = config.default_preset_id == p.id;
      presets->addItem(qs(is_default ? fmt::format("{} (default)", p.name) : p.name), qs(p.id));
      if (p.id == s.selected_preset_id && selected < 0) selected = presets->count() - 1;
    }
    presets->setCurrentIndex(selected);
    QObject::connect(presets, &QComboBox::activated, self, [self, presets](int index) {
      self->sink_(e::ApplyPreset{presets->itemData(index).toString().toStdString()});
    });
    pick->addWidget(presets, 1);
    if (!s.selected_preset_id.empty()) {
      const bool is_default = config.default_preset_id == s.selected_preset_id;
      auto* star = icon_button(
          pick_row, "wallpaper-preset-star", "star",
          is_default ? "Stop using this preset for Polish" : "Use this preset for Polish", ButtonLook::Ghost);
      star->icon_color = is_default ? c.accent : c.muted_foreground;
      QObject::connect(star, &QAbstractButton::clicked, self, send(e::ToggleDefaultPreset{}));
      pick->addWidget(star);
      auto* remove = icon_button(pick_row, "wallpaper-preset-delete", "trash2", "Delete preset");
      QObject::connect(remove, &QAbstractButton::clicked, self, send(e::DeleteSelectedPreset{}));
      pick->addWidget(remove);
    }
    col->addWidget(pick_row);
    const auto starred = std::find_if(config.presets.begin(), config.presets.end(),
                                      [&](const auto& p) { return config.default_preset_id == p.id; });
    QLabel* caption =
        text(block,
             starred != config.presets.end()
                 ? fmt::format("Polish on the capture preview copies with \"{}\".", starred->name)
                 : std::string("Star a preset to enable Polish on the capture preview."),
             12, 400, c.muted_foreground);
    caption->setObjectName("wallpaper-preset-caption");
    caption->setWordWrap(true);
    col->addWidget(caption);
  }
  column->addWidget(block);
}

void WallpaperSheet::Build::backgrounds() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  const WallpaperConfig& config = sheet.props_.config;
  auto* backgrounds = new QWidget(content);
  backgrounds->setObjectName("wallpaper-backgrounds");
  auto* bcol = new QVBoxLayout(backgrounds);
  bcol->setContentsMargins(0, 0, 0, 0);
  bcol->setSpacing(12);
  QHBoxLayout* bhead = nullptr;
  QWidget* bhead_row = row(backgrounds, 4, &bhead);
  bhead->addWidget(section_label(bhead_row, "Backgrounds", true, c));
  bhead->addStretch(1);
  const auto active =
      std::find_if(config.custom_backgrounds.begin(), config.custom_backgrounds.end(),
                   [&](const CustomBackground& b) { return wallpaper_uses_background(w, b); });
  if (active != config.custom_backgrounds.end()) {
    auto* edit = icon_button(bhead_row, "wallpaper-custom-edit", "pencil", "Edit");
    QObject::connect(edit, &QAbstractButton::clicked, self, send(e::OpenBackgroundEditor{active->id}));
    bhead->addWidget(edit);
    auto* remove = icon_button(bhead_row, "wallpaper-custom-delete", "trash2", "Delete");
    QObject::connect(remove, &QAbstractButton::clicked, self, send(e::DeleteCustomBackground{active->id}));
    bhead->addWidget(remove);
  }
  auto* add = icon_button(bhead_row, "wallpaper-add-background", "plus", "Add Background");
  QObject::connect(add, &QAbstractButton::clicked, self, send(e::OpenBackgroundEditor{}));
  bhead->addWidget(add);
  bcol->addWidget(bhead_row);
  bcol->addWidget(tile_grid(backgrounds, background_tiles(backgrounds)));
  if (w.gradient || w.background_image) {
    slider_row(backgrounds, bcol, "wallpaper-blur", "Blur", &WallpaperSettings::background_blur, 100, false,
               [](double v) { return EditorOptionEvent{e::SetBackgroundBlur{v}}; });
    slider_row(backgrounds, bcol, "wallpaper-noise", "Noise", &WallpaperSettings::noise, 100, false,
               [](double v) { return EditorOptionEvent{e::SetNoise{v}}; });
    auto* clear =
        new SheetButton("wallpaper-clear", {}, 0, "Clear background", ButtonLook::Muted, backgrounds);
    QObject::connect(clear, &QAbstractButton::clicked, self, send(e::ClearBackground{}));
    bcol->addWidget(clear);
  }
  column->addWidget(backgrounds);
}

QWidget* WallpaperSheet::Build::desktop_tile(QWidget* backgrounds) const {
  const SheetColors& c = colors;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  const WallpaperConfig& config = sheet.props_.config;
  const SheetPicture desktop = sheet.props_.state->desktop_preview.value_or(SheetPicture{});
  if (desktop.status == SheetPicture::Status::Loading) {
    // A click while it loads applies the picture when it arrives (or says it cannot be read).
    return swatch_tile_loading("wallpaper-desktop", kCustomSwatchSize, backgrounds,
                               send(e::UseDesktopWallpaper{}));
  } else if (desktop.status == SheetPicture::Status::Ready && desktop.image && desktop.image->image) {
    const bool in_use = desktop_wallpaper_in_use(w, config);
    const std::string title = in_use ? "Desktop Wallpaper (active)" : "Use Desktop Wallpaper";
    return titled(
        swatch_tile_custom(
            "wallpaper-desktop",
            [image = desktop.image->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); },
            in_use, title, send(e::UseDesktopWallpaper{}), backgrounds),
        title, in_use);
  } else {
    const std::string title = "Unable to access desktop wallpaper";
    return titled(swatch_tile_custom(
                      "wallpaper-desktop",
                      [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "monitor", 0.5, c); },
                      false, title, {}, backgrounds),
                  title, false);
  }
}

std::vector<QWidget*> WallpaperSheet::Build::background_tiles(QWidget* backgrounds) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSheetState& s = *sheet.props_.state;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  const WallpaperConfig& config = sheet.props_.config;
  std::vector<QWidget*> tiles;
  if (sheet.props_.desktop_supported) tiles.push_back(desktop_tile(backgrounds));
  for (const BuiltinGradient& g : builtin_gradients()) {
    const bool selected = w.gradient && w.gradient->id == g.id;
    const std::string title = title_case(g.id);
    tiles.push_back(titled(swatch_tile_custom(
                               fmt::format("wallpaper-gradient-{}", g.id),
                               [g](QPainter& p, const QRectF& r) {
                                 paint_stops(p, r, {std::string(g.first), std::string(g.second)}, 135);
                               },
                               selected, title, send(e::SelectGradient{std::string(g.id)}), backgrounds),
                           title, selected));
  }
  for (const BuiltinWallpaperSvg& art : builtin_wallpaper_svgs()) {
    const bool selected = w.gradient && w.gradient->id == art.id;
    std::optional<render::DisplayImage> thumb;
    if (self->caches_)
      thumb = render_wallpaper_svg_cached(self->caches_->wallpaper_svgs, art.id, kCustomSwatchSize);
    SwatchPaint paint = [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "image", 1, c); };
    if (thumb && thumb->image)
      paint = [image = thumb->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); };
    tiles.push_back(titled(
        swatch_tile_custom(fmt::format("wallpaper-art-{}", art.id), std::move(paint), selected,
                           std::string(art.title), send(e::SelectGradient{std::string(art.id)}), backgrounds),
        std::string(art.title), selected));
  }
  for (std::size_t i = 0; i < config.custom_backgrounds.size(); ++i) {
    const CustomBackground& b = config.custom_backgrounds[i];
    if (const auto* picture = std::get_if<ImageBackgroundData>(&b.data)) {
      const std::string id = fmt::format("custom-image-{}", i);
      const auto found = s.thumbnails.find(b.id);
      const SheetPicture thumb = found == s.thumbnails.end() ? SheetPicture{} : found->second;
      if (thumb.status == SheetPicture::Status::Ready && thumb.image && thumb.image->image) {
        const bool selected = w.background_image && *w.background_image == picture->image_url;
        tiles.push_back(titled(
            swatch_tile_custom(
                id, [image = thumb.image->image](QPainter& p, const QRectF& r) { paint_cover(p, r, *image); },
                selected, {}, send(e::ApplyCustomBackground{b.id}), backgrounds),
            {}, selected));
      } else if (thumb.status == SheetPicture::Status::Failed) {
        const std::string title = "This image could not be read";
        tiles.push_back(
            titled(swatch_tile_custom(
                       id, [c](QPainter& p, const QRectF& r) { paint_placeholder(p, r, "image", 0.5, c); },
                       false, title, {}, backgrounds),
                   title, false));
      } else {
        tiles.push_back(swatch_tile_loading(id, kCustomSwatchSize, backgrounds));
      }
    } else {
      const auto& g = std::get<GradientBackgroundData>(b.data);
      const bool selected = wallpaper_uses_background(w, b);
      tiles.push_back(titled(swatch_tile_custom(
                                 fmt::format("custom-{}", i),
                                 [g](QPainter& p, const QRectF& r) { paint_stops(p, r, g.colors, g.angle); },
                                 selected, {}, send(e::ApplyCustomBackground{b.id}), backgrounds),
                             {}, selected));
    }
  }
  return tiles;
}

void WallpaperSheet::Build::aspect_and_balance() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  QHBoxLayout* aspect = nullptr;
  QWidget* aspect_row = row(content, 0, &aspect);
  aspect->addWidget(section_label(aspect_row, "Aspect Ratio", false, c));
  aspect->addStretch(1);
  QComboBox* ratios = select(aspect_row, "wallpaper-aspect", {});
  ratios->setFixedWidth(96);
  int ratio_index = -1;
  for (const auto& [value, label] : kAspectRatios) {
    ratios->addItem(qs(label), qs(value));
    if (value == w.aspect_ratio) ratio_index = ratios->count() - 1;
  }
  ratios->setCurrentIndex(ratio_index);
  QObject::connect(ratios, &QComboBox::activated, self, [self, ratios](int index) {
    self->sink_(e::SetAspectRatio{ratios->itemData(index).toString().toStdString()});
  });
  aspect->addWidget(ratios);
  column->addWidget(aspect_row);
  QHBoxLayout* balance = nullptr;
  QWidget* balance_row = row(content, 0, &balance);
  balance->addWidget(section_label(balance_row, "Balance", false, c));
  balance->addStretch(1);
  auto* toggle = new ToggleSwitch("wallpaper-balance", w.balance, balance_row);
  QObject::connect(toggle, &QAbstractButton::toggled, self,
                   [self](bool on) { self->sink_(e::SetBalance{static_cast<std::uint8_t>(on ? 1 : 0)}); });
  balance->addWidget(toggle);
  column->addWidget(balance_row);
}

void WallpaperSheet::Build::sliders() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  slider_row(content, column, "wallpaper-padding", "Padding", &WallpaperSettings::padding, 300, false,
             [](double v) { return EditorOptionEvent{e::SetPadding{v}}; });
  slider_row(content, column, "wallpaper-inset", "Inset", &WallpaperSettings::inset, 200, false,
             [](double v) { return EditorOptionEvent{e::SetInset{v}}; });
  slider_row(content, column, "wallpaper-corners", "Corners", &WallpaperSettings::corners, 200, false,
             [](double v) { return EditorOptionEvent{e::SetCorners{v}}; });
  slider_row(content, column, "wallpaper-shadow", "Shadow", &WallpaperSettings::shadow, 300, false,
             [](double v) { return EditorOptionEvent{e::SetShadow{v}}; });
  QVBoxLayout* spacing =
      slider_row(content, column, "wallpaper-spacing", "Spacing", &WallpaperSettings::spacing, 200,
                 !self->props_.spacing_enabled, [](double v) { return EditorOptionEvent{e::SetSpacing{v}}; });
  if (!self->props_.spacing_enabled) {
    QLabel* hint = text(content, "Drop another image to enable spacing", 12, 400, c.muted_foreground);
    hint->setObjectName("wallpaper-spacing-caption");
    spacing->addWidget(hint);
  }
}

void WallpaperSheet::Build::window_frames() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  const WallpaperSettings& w = sheet.props_.wallpaper;
  column->addWidget(section_label(content, "Window Frame", true, c));
  auto* frames = new QWidget(content);
  auto* frame_grid = new QVBoxLayout(frames);
  frame_grid->setContentsMargins(0, 0, 0, 0);
  frame_grid->setSpacing(8);
  std::vector<QWidget*> frame_tiles;
  for (const auto& [value, label] : kWindowFrames) {
    auto* tile = new FrameTile(value, label, value == w.window_frame.style, frames);
    QObject::connect(tile, &QAbstractButton::clicked, self, send(e::SetWindowFrame{std::string(value)}));
    frame_tiles.push_back(tile);
  }
  wrap_tiles(frames, frame_grid, frame_tiles, 3, 8);
  column->addWidget(frames);
}

}  // namespace kestrova
