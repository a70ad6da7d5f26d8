// The background editor's sections of the wallpaper sheet: a new or edited gradient or picture background.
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

#include "app/ui/icons.h"
#include "app/ui/primitives.h"

namespace kestrova {

namespace e = editor_event;
using namespace wallpaper_sheet_detail;

// Appends the sections to `column` one after another, so the order of these calls is the order on
// screen. `ed` decides which widgets get built, while the painted ones read `props_` again each
// time they draw, so a changed colour or angle needs only a repaint. The last stretch takes the
// spare height and keeps the sections at the top.
void WallpaperSheet::Build::background_editor(const BackgroundEditorState& ed) const {
  editor_header(ed);
  editor_preview();
  editor_kind_tabs(ed);
  if (ed.is_image) {
    editor_picture(ed);
  } else {
    editor_stops(ed);
    // `editor_palette` dereferences `selected_stop`, so this check is its precondition.
    if (ed.selected_stop) editor_palette(ed);
    editor_angle();
  }
  editor_footer(ed);
  column->addStretch(1);
}

void WallpaperSheet::Build::editor_header(const BackgroundEditorState& ed) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  QHBoxLayout* head = nullptr;
  QWidget* head_row = row(content, 0, &head);
  // `editing_id` tells an existing background from a new one. The footer uses the same test to
  // label its button "Update" or "Save".
  head->addWidget(
      text(head_row, ed.editing_id ? "Edit Background" : "New Background", 14, 500, c.foreground));
  head->addStretch(1);
  auto* close = icon_button(head_row, "wallpaper-editor-close", "x", "Close");
  QObject::connect(close, &QAbstractButton::clicked, self, send(e::CloseBackgroundEditor{}));
  head->addWidget(close);
  column->addWidget(head_row);
}

// Adds the 64 px preview strip. Its painter captures the sheet and a copy of the colours but not
// the editor state, which it looks up at each paint. Being listed in `parts_->painted` is what
// gets it redrawn when the props change.
void WallpaperSheet::Build::editor_preview() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  auto* preview = new Painted(
      [self, c](QPainter& p, const QRectF& r) {
        const auto& editor = self->props_.state->background_editor;
        // The widget can still be asked to paint when the props it reads no longer hold an editor,
        // so the optional is tested at each paint and not only at build time.
        if (!editor) return;
        if (editor->is_image && !editor->preview) return;
        QPainterPath clip;
        // The half pixel inset centres the 1 px border on whole pixels. The clip uses the same
        // outline, so the fill ends under the border at the rounded corners.
        clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.setClipPath(clip);
        if (editor->is_image) {
          paint_cover(p, r, *editor->preview->image);
        } else {
          paint_stops(p, r, editor->colors, editor->angle);
        }
        // Clipping must end before the border is drawn, since the clip runs along the middle of
        // the stroke and would cut off its outer half.
        p.setClipping(false);
        p.setPen(c.border);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      },
      content);
  preview->setObjectName("wallpaper-editor-preview");
  preview->setFixedHeight(64);
  self->parts_->painted.push_back(preview);
  column->addWidget(preview);
}

void WallpaperSheet::Build::editor_kind_tabs(const BackgroundEditorState& ed) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  column->addWidget(section_label(content, "Type", false, c));
  QHBoxLayout* tabs = nullptr;
  QWidget* tab_row = row(content, 8, &tabs);
  // Each tuple holds the label, the `is_image` value the tab stands for, and the word used both in
  // the object name and in the event.
  for (auto [label, image, value] :
       {std::tuple{"Gradient", false, "gradient"}, std::tuple{"Image", true, "image"}}) {
    auto* tab = new QPushButton(label, tab_row);
    tab->setObjectName(qs(fmt::format("wallpaper-editor-tab-{}", value)));
    tab->setFixedHeight(32);
    tab->setCursor(Qt::PointingHandCursor);
    // With `ed.is_image` false, "Gradient" compares false to false and is active, while "Image" is
    // not. `HexArgb` below keeps the 10 % alpha of the active fill, which a plain `name()` would
    // drop.
    const bool active = image == ed.is_image;
    tab->setStyleSheet(QString("QPushButton{border:1px solid %1;border-radius:6px;background:%2;color:%3;"
                               "font-size:12px;}QPushButton:focus{border:2px solid %4;}")
                           .arg(active ? c.accent.name() : c.border.name(),
                                active ? alpha_times(c.accent, 0.1).name(QColor::HexArgb) : c.panel.name(),
                                c.foreground.name(), c.accent.name()));
    QObject::connect(tab, &QPushButton::clicked, self, send(e::SetBackgroundKind{value}));
    tabs->addWidget(tab, 1);
  }
  column->addWidget(tab_row);
}

void WallpaperSheet::Build::editor_picture(const BackgroundEditorState& ed) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  auto* zone = new SheetButton("wallpaper-editor-pick-image", {}, 0, {}, ButtonLook::Ghost, content);
  // A `SheetButton` without a label fixes itself at 24 by 24 px, so both limits have to be
  // replaced: the height becomes 96 px and the width is freed to follow the column.
  zone->setMinimumSize(0, 96);
  zone->setMaximumSize(QWIDGETSIZE_MAX, 96);
  zone->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  auto* zone_paint = new Painted(
      [self, c](QPainter& p, const QRectF& r) {
        const auto& editor = self->props_.state->background_editor;
        QPainterPath clip;
        clip.addRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        // The decoded preview decides between the picture and the prompt. The "Image selected" row
        // further down depends on `image_data` instead, so the two are separate conditions.
        if (editor && editor->preview && editor->preview->image) {
          p.setClipPath(clip);
          paint_cover(p, r, *editor->preview->image);
          p.setClipping(false);
        } else {
          // Icon and prompt are placed as one block around the middle. In a 96 px high zone the
          // centre is 48, so the icon covers 26 to 50 and the text 56 to 72.
          paint_icon(p, QRectF(r.center().x() - 12, r.center().y() - 22, 24, 24), icon("upload", 24),
                     c.muted_foreground);
          QFont f = p.font();
          f.setPixelSize(12);
          p.setFont(f);
          p.setPen(c.muted_foreground);
          p.drawText(QRectF(r.left(), r.center().y() + 8, r.width(), 16), Qt::AlignCenter,
                     "Click to select image");
        }
        // The dashed outline is drawn last and unclipped, over the picture as well as the prompt.
        p.setPen(QPen(c.border, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawPath(clip);
      },
      zone);
  // The painted child covers the whole button, so it must let mouse events through or the zone
  // would get no clicks.
  zone_paint->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* zone_layout = new QVBoxLayout(zone);
  zone_layout->setContentsMargins(0, 0, 0, 0);
  zone_layout->addWidget(zone_paint);
  self->parts_->painted.push_back(zone_paint);
  QObject::connect(zone, &QAbstractButton::clicked, self, send(e::ChooseBackgroundImage{}));
  column->addWidget(zone);
  if (ed.image_data) {
    QHBoxLayout* chosen = nullptr;
    QWidget* chosen_row = row(content, 4, &chosen);
    auto* glyph = new Painted(
        [c](QPainter& p, const QRectF& r) { paint_icon(p, r, icon("image", 12), c.muted_foreground); },
        chosen_row);
    glyph->setFixedSize(12, 12);
    chosen->addWidget(glyph);
    chosen->addWidget(text(chosen_row, "Image selected", 12, 400, c.muted_foreground));
    auto* change_button = new QPushButton(chosen_row);
    change_button->setObjectName("wallpaper-editor-change-image");
    change_button->setFlat(true);
    change_button->setCursor(Qt::PointingHandCursor);
    change_button->setStyleSheet(
        QString("QPushButton{border:none;color:%1;font-size:12px;padding:0;}").arg(c.accent.name()));
    change_button->setText("Change");
    // Sends the same event as a click on the zone, so both ways of choosing a picture take one
    // path.
    QObject::connect(change_button, &QPushButton::clicked, self, send(e::ChooseBackgroundImage{}));
    chosen->addWidget(change_button);
    chosen->addStretch(1);
    column->addWidget(chosen_row);
  }
  column->addWidget(text(content, "Supports PNG, JPEG, and GIF", 12, 400, c.muted_foreground));
}

void WallpaperSheet::Build::editor_stops(const BackgroundEditorState& ed) const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  QHBoxLayout* colors_head = nullptr;
  QWidget* colors_row = row(content, 0, &colors_head);
  colors_head->addWidget(section_label(colors_row, "Colors", false, c));
  colors_head->addStretch(1);
  // The add button is left out once the limit is reached, just as the remove buttons below are
  // left out at the minimum. Both depend on the number of colours, so a change in that number
  // needs the rows built again.
  if (ed.colors.size() < kMaxGradientStops) {
    auto* add =
        new SheetButton("wallpaper-editor-add-color", "plus", 12, "Add", ButtonLook::Muted, colors_row);
    add->setToolTip("Add gradient color");
    QObject::connect(add, &QAbstractButton::clicked, self, send(e::AddStop{}));
    colors_head->addWidget(add);
  }
  column->addWidget(colors_row);
  for (std::size_t i = 0; i < ed.colors.size(); ++i) {
    QHBoxLayout* stop = nullptr;
    QWidget* stop_row = row(content, 8, &stop);
    auto* chip =
        new SheetButton(fmt::format("wallpaper-editor-swatch-{}", i), {}, 0, {}, ButtonLook::Ghost, stop_row);
    chip->setFixedSize(32, 32);
    chip->setToolTip(qs(fmt::format("Edit gradient color {}", i + 1)));
    auto* chip_paint = new Painted(
        [self, c, i](QPainter& p, const QRectF& r) {
          const auto& editor = self->props_.state->background_editor;
          // The row was built for index `i`, but the colours are read when painting. If the list
          // has become shorter by then, the index must not be used.
          if (!editor || i >= editor->colors.size()) return;
          const QRectF box = r.adjusted(1, 1, -1, -1);
          // `selected_stop` is an optional. When it is empty it equals no index, so every chip
          // gets the plain border. The 2 px pen on a box inset by 1 px stays within the chip's 32
          // px.
          p.setPen(QPen(editor->selected_stop == i ? c.accent : c.border, 2));
          p.setBrush(paint_color(editor->colors[i]));
          p.drawRoundedRect(box, 6, 6);
        },
        chip);
    chip_paint->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The chip has no layout, so its painted child is sized by hand to match the fixed 32 by 32
    // px.
    chip_paint->setGeometry(0, 0, 32, 32);
    self->parts_->painted.push_back(chip_paint);
    QObject::connect(chip, &QAbstractButton::clicked, self, send(e::ToggleStopSelection{i}));
    stop->addWidget(chip);
    // The text the user typed is preferred to the stored colour, so an unfinished entry is still
    // there after a rebuild. Where no input exists for the index, the stop's own colour is shown.
    QLineEdit* edit = field(stop_row, fmt::format("wallpaper-editor-color-{}", i),
                            i < ed.color_inputs.size() ? ed.color_inputs[i].text : ed.colors[i], "#000000");
    // `textEdited` fires for the user's typing but not for `setText`, so filling the field from
    // the props sends no event back.
    QObject::connect(edit, &QLineEdit::textEdited, self, [self, i](const QString& typed) {
      self->sink_(e::StopText{i, typed.toStdString()});
    });
    // Fields are added in stop order, so an index in `color_fields` is also the index of the stop.
    self->parts_->color_fields.push_back(edit);
    stop->addWidget(edit, 1);
    if (ed.colors.size() > kMinGradientStops) {
      auto* remove =
          icon_button(stop_row, fmt::format("wallpaper-editor-remove-{}", i), "trash2", "Remove color");
      remove->setFixedSize(28, 28);
      QObject::connect(remove, &QAbstractButton::clicked, self, send(e::RemoveStop{i}));
      stop->addWidget(remove);
    }
    column->addWidget(stop_row);
  }
}

// Offers the fixed palette for the selected stop. The caller must have checked that
// `selected_stop` holds a value; the index itself is checked against the colours here.
void WallpaperSheet::Build::editor_palette(const BackgroundEditorState& ed) const {
  const SheetColors& c = colors;
  auto* box = new Painted(
      [c](QPainter& p, const QRectF& r) {
        p.setPen(Qt::NoPen);
        p.setBrush(alpha_times(c.muted, 0.5));
        p.drawRoundedRect(r, 6, 6);
      },
      content);
  box->setObjectName("wallpaper-editor-palette");
  std::vector<QWidget*> chips;
  const std::string current =
      *ed.selected_stop < ed.colors.size() ? ed.colors[*ed.selected_stop] : std::string();
  for (std::string_view color : gradient_palette()) {
    // The current tile is found by comparing text, so the same colour written in another case or
    // form is not marked. The painter and the event each take their own copy of the string.
    auto* tile = swatch_tile(
        fmt::format("wallpaper-editor-palette-{}", color), 24,
        [color = std::string(color)](QPainter& p, const QRectF& r) { p.fillRect(r, paint_color(color)); },
        current == color, {}, send(e::SetSelectedStopColor{std::string(color)}), box);
    tile->setToolTip(qs(color));
    chips.push_back(tile);
  }
  auto* grid = new QVBoxLayout(box);
  grid->setContentsMargins(8, 8, 8, 8);
  grid->setSpacing(6);
  // This moves the tiles from `box` into line widgets of their own, so `box` is only their first
  // parent.
  wrap_tiles(box, grid, chips, 8, 6);
  column->addWidget(box);
}

// Builds the angle row without setting its number or the slider's position. Both widgets are kept
// in `parts_`, whose values follow the props without a rebuild.
void WallpaperSheet::Build::editor_angle() const {
  WallpaperSheet* const self = &sheet;
  const SheetColors& c = colors;
  QHBoxLayout* angle_head = nullptr;
  QWidget* angle_row = row(content, 0, &angle_head);
  angle_head->addWidget(section_label(angle_row, "Angle", false, c));
  angle_head->addStretch(1);
  self->parts_->angle_value = text(angle_row, "", 12, 400, c.foreground);
  self->parts_->angle_value->setObjectName("wallpaper-editor-angle-value");
  angle_head->addWidget(self->parts_->angle_value);
  column->addWidget(angle_row);
  self->parts_->angle = slider(content, "wallpaper-editor-angle", 360, 1);
  // `valueChanged` also fires when code moves the slider, unlike `textEdited` on the colour
  // fields. Whoever sets the angle from the props has to block signals if no event should be sent.
  QObject::connect(self->parts_->angle, &QSlider::valueChanged, self,
                   [self](int v) { self->sink_(e::SetBackgroundAngle{static_cast<double>(v)}); });
  column->addWidget(self->parts_->angle);
}

void WallpaperSheet::Build::editor_footer(const BackgroundEditorState& ed) const {
  WallpaperSheet* const self = &sheet;
  const WallpaperSheetState& s = *sheet.props_.state;
  QHBoxLayout* foot = nullptr;
  QWidget* foot_row = row(content, 8, &foot);
  // Cancel sends the same event as the cross in the header and stays enabled while Save is
  // disabled.
  auto* cancel = new SheetButton("wallpaper-editor-cancel", {}, 0, "Cancel", ButtonLook::Outline, foot_row);
  QObject::connect(cancel, &QAbstractButton::clicked, self, send(e::CloseBackgroundEditor{}));
  foot->addWidget(cancel, 1);
  auto* save = new SheetButton("wallpaper-editor-save", {}, 0, ed.editing_id ? "Update" : "Save",
                               ButtonLook::Accent, foot_row);
  // Save is off while a background is being chosen, and for a picture that has no data yet. With
  // `is_image` true and `image_data` unset the second part is `!(true && true)`, so the button is
  // disabled; a gradient is held back only by `choosing_background`.
  save->setEnabled(!s.choosing_background && !(ed.is_image && !ed.image_data));
  QObject::connect(save, &QAbstractButton::clicked, self, send(e::SaveBackground{}));
  foot->addWidget(save, 1);
  column->addWidget(foot_row);
}

}  // namespace kestrova
