// The drawing tab: the tool grid, the style rows of the tool shown, and the selected drawing's delete
// button and text. Each style control stores the setting for the next mark and restyles the selected
// drawing (`PanelHost::set_drawing_style`).

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>

#include "app/theme/theme.h"
#include "app/ui/color_picker_popover.h"
#include "app/ui/icons.h"
#include "app/windows/video_editor/panels.h"
#include "app/windows/video_editor/side_panel.h"

namespace kestrova {
namespace {

// Positions in the theme palette that ToolCell::paintEvent reads: caption ink, the active tool's
// tint, and the dimmer caption of the other tools.
constexpr std::size_t kText = 1, kAccent = 9, kMutedText = 32;

// One cell of the tool grid. The id ends up in the cell's object name ("drawing-tool-pen"), the
// label serves as caption, tooltip and accessible name, and the kind is what a click hands to the
// host.
struct ToolEntry {
  std::string_view id;
  std::string_view label;
  std::string_view icon;
  std::optional<AnnotationKind> kind;  // none: select
};
// The order here is the order on screen: five to a row, so Text at index 7 sits in the second row,
// third column. The array size has to follow the list, because a shorter list still compiles and
// leaves blank cells that act like Select.
constexpr std::array<ToolEntry, 10> kTools = {{
    {"select", "Select", "mouse-pointer-2", std::nullopt},
    {"pen", "Pen", "pencil", AnnotationKind::Pen},
    {"highlight", "Highlight", "highlighter", AnnotationKind::Highlight},
    {"rectangle", "Rectangle", "square", AnnotationKind::Rectangle},
    {"circle", "Circle", "circle", AnnotationKind::Circle},
    {"line", "Line", "minus", AnnotationKind::Line},
    {"arrow", "Arrow", "arrow-up", AnnotationKind::Arrow},
    {"text", "Text", "type", AnnotationKind::Text},
    {"number", "Number", "list-ordered", AnnotationKind::Number},
    {"redact", "Redact", "eye-off", AnnotationKind::Redact},
}};

// Presets for every tool but the highlighter, which has its own below.
constexpr std::array<std::string_view, 12> kColors = {"#f43f5e", "#f97316", "#f59e0b", "#22c55e",
                                                      "#10b981", "#3b82f6", "#8b5cf6", "#a855f7",
                                                      "#6366f1", "#64748b", "#000000", "#ffffff"};
constexpr std::array<std::string_view, 5> kHighlightColors = {"#FFFF00", "#00FF00", "#FF69B4", "#00BFFF",
                                                              "#FFA500"};

// The length is passed along because a string_view need not end in a null character.
QString qtext(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Each pair is the value stored in a setting and the label shown for it. Both are copied into
// owned strings, so the result does not depend on the list's lifetime.
std::vector<SelectOption> options(std::initializer_list<std::pair<std::string_view, std::string_view>> list) {
  std::vector<SelectOption> out;
  for (const auto& [value, label] : list) out.push_back({std::string(value), qtext(label)});
  return out;
}

// The values are written as plain integers, the form number_text gives a whole double, so a stored
// 16.0 finds the option "16".
std::vector<SelectOption> number_options(std::initializer_list<int> list) {
  std::vector<SelectOption> out;
  for (int n : list) out.push_back({std::to_string(n), QString::number(n)});
  return out;
}

// The option text of a number setting: "24" for 24, "0.4" for 0.4.
std::string number_text(double value) {
  // The default format is the shortest text that reads back as the same double, so no trailing
  // zeros get in the way of matching an option.
  return fmt::format("{}", value);
}

// An icon over its caption; the active tool is tinted with the accent.
class ToolCell : public QAbstractButton {
 public:
  // Whether the cell is active is fixed here. Another tool becoming active shows only through a
  // new grid, which the panel gets because `kind` is part of DrawingPanelInputs.
  ToolCell(const ToolEntry& tool, bool active) : icon_(kestrova::icon(tool.icon, 16)), active_(active) {
    setObjectName(QString::fromStdString(fmt::format("drawing-tool-{}", tool.id)));
    setText(qtext(tool.label));
    setToolTip(text());
    setAccessibleName(text());
    setFixedHeight(46);
    setMinimumWidth(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // A click on a tool leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
    // Makes Qt repaint the cell when the pointer enters or leaves; the tint chosen from
    // underMouse() in paintEvent would go stale without it.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = palette[kText];
    // An idle cell gets a faint wash of the text colour, 4% or 8% under the pointer. For the
    // active cell this value is replaced just below by the accent at 20%.
    fill.setAlphaF(active_ ? 0 : (underMouse() ? 0.08f : 0.04f));
    if (active_) {
      fill = palette[kAccent];
      fill.setAlphaF(0.2f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 6, 6);
    const QColor ink = active_ ? palette[kAccent] : palette[kText];
    // Centred across the cell: one 60 px wide puts the 16 px icon at x = 22.
    paint_icon(painter, QRectF((width() - 16) / 2.0, 7, 16, 16), icon_, ink);
    QFont font = painter.font();
    // A narrow panel fits the longer captions at 9 px rather than cut them.
    font.setPixelSize(10);
    if (QFontMetrics(font).horizontalAdvance(text()) > width() - 4) font.setPixelSize(9);
    painter.setFont(font);
    painter.setPen(active_ ? palette[kAccent] : palette[kMutedText]);
    // Eliding is the last resort, for a caption still too wide at 9 px.
    painter.drawText(QRectF(0, 27, width(), 14), Qt::AlignHCenter | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(text(), Qt::ElideRight, width() - 2));
  }

 private:
  Icon icon_;
  bool active_;
};

// Builds the grid with the cell of `shown` lit. The cells are not updated afterwards; a change of
// tool makes a new grid.
QWidget* tool_grid(PanelHost& host, std::optional<AnnotationKind> shown) {
  PanelHostRef self(host);
  auto* grid = new QWidget;
  grid->setObjectName("video-drawing-tools");
  auto* layout = new QGridLayout(grid);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    // Two empty optionals compare equal, so Select is lit when no kind is shown.
    auto* cell = new ToolCell(kTools[i], kTools[i].kind == shown);
    // The kind is copied into the handler because the loop variable is gone by the time of a
    // click. The host is held through a PanelHostRef and tested first, as in the other handlers of
    // this panel.
    QObject::connect(cell, &QAbstractButton::clicked, cell, [self, kind = kTools[i].kind] {
      if (self) self->set_drawing_tool(kind);
    });
    layout->addWidget(cell, static_cast<int>(i / 5), static_cast<int>(i % 5));
  }
  // Equal stretch keeps the five columns the same width, whatever their captions need.
  for (int column = 0; column < 5; ++column) layout->setColumnStretch(column, 1);
  return grid;
}

// The colour control with the tool's presets; the popover also offers a colour of the user's own. The
// panel keeps it across colour changes (only `set_color`), so a popover being dragged in stays open.
ColorControl* drawing_color_control(PanelHost& host, bool highlight, const VideoDrawingTool& shown) {
  PanelHostRef self(host);
  // Both conditions must pick the same array, since begin and end of different arrays form no
  // valid range.
  std::vector<std::string> presets(highlight ? kHighlightColors.begin() : kColors.begin(),
                                   highlight ? kHighlightColors.end() : kColors.end());
  // Only the highlighter's colour is shown with its opacity; other tools draw it opaque.
  ColorControl* control =
      color_control("video-drawing-color-picker", highlight ? shown.highlight_color : shown.color, 16,
                    highlight ? static_cast<float>(shown.highlight_opacity) : 1.0f, std::move(presets),
                    [self](const std::string& color) {
                      // No kind is passed: the host decides from the kind shown at that moment
                      // whether this is the highlight colour or the general one.
                      if (self) self->set_drawing_color(color);
                    });
  control->setObjectName("video-drawing-color-picker");
  return control;
}

// A slider row from 1 to `maximum` whose moves go to the host method `set`. Press and release
// bracket the drag with begin_slider_gesture and end_slider_gesture, so the two must stay paired.
QWidget* drawing_slider(PanelHost& host, std::string_view id, const QString& label, double value,
                        double maximum, void (PanelHost::*set)(double, double)) {
  PanelHostRef self(host);
  return slider_row(id, label, QString::number(std::lround(value)), value, 1, maximum,
                    {.pressed =
                         [self] {
                           if (self) self->begin_slider_gesture();
                         },
                     .changed =
                         [self, set](double v) {
                           // The 1 is the step, which makes the host round to whole numbers: a
                           // slider value of 7.6 is stored as 8.
                           if (self) ((*self).*set)(1, v);
                         },
                     .released =
                         [self] {
                           if (self) self->end_slider_gesture();
                         }});
}

// A drop-down for one style setting. `change` turns the chosen option's value into a style change,
// and set_drawing_style then both stores it for new marks and restyles the selected drawing where
// the setting allows that.
QComboBox* style_select(PanelHost& host, std::string_view id, std::vector<SelectOption> choices,
                        std::string_view current,
                        std::function<AnnotationStyleChange(const std::string&)> change) {
  PanelHostRef self(host);
  QComboBox* select = panel_select(id, std::move(choices), current, [self, change](const std::string& value) {
    if (self) self->set_drawing_style(change(value));
  });
  // One width for all of them lines the drop-downs up from row to row.
  select->setFixedWidth(128);
  return select;
}

// A number option's text as a number; none when it is no number (the choice then changes nothing).
std::optional<double> parsed(const std::string& text) {
  bool ok = false;
  const double value = QString::fromStdString(text).toDouble(&ok);
  return ok && std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// The style rows of the tool shown.
std::vector<QWidget*> style_rows(PanelHost& host, const VideoDrawingTool& shown,
                                 std::optional<AnnotationKind> kind, QPointer<ColorControl>& color) {
  namespace sc = style_change;
  using K = AnnotationKind;
  // An empty kind equals none of the kinds, so with Select and no drawing selected the colour row
  // is the only one built.
  const bool highlight = kind == K::Highlight;
  std::vector<QWidget*> rows;
  // Handed out through the reference parameter as well as placed in a row, so that the panel's
  // sync function can recolour it later.
  color = drawing_color_control(host, highlight, shown);
  rows.push_back(compact_labeled_row(highlight ? "Highlight" : "Color", color));
  // Kinds drawn with a stroke of adjustable width. An arrow gets this row and its style row below.
  if (kind == K::Pen || kind == K::Rectangle || kind == K::Circle || kind == K::Line || kind == K::Arrow)
    rows.push_back(drawing_slider(host, "drawing-thickness", "Thickness", std::round(shown.width), 16,
                                  &PanelHost::set_drawing_stroke_width));
  if (kind == K::Arrow)
    rows.push_back(compact_labeled_row(
        "Arrow", style_select(host, "drawing-arrow",
                              options({{"standard", "Standard"},
                                       {"curved", "Curved"},
                                       {"double", "Double"},
                                       {"double-curved", "Double Curved"}}),
                              shown.arrow_style, [](const std::string& v) { return sc::SetArrowStyle{v}; })));
  // The stored opacity is matched to an option within 0.01, because doubles that went through a
  // float or some arithmetic rarely compare equal. 0.404 selects "0.4", while 0.35 matches nothing
  // and leaves `current` empty. The options lie 0.1 apart, so at most one can match.
  if (highlight) {
    std::string current;
    for (double option : {0.2, 0.3, 0.4, 0.5, 0.6})
      if (std::abs(option - shown.highlight_opacity) <= 0.01) current = number_text(option);
    rows.push_back(compact_labeled_row(
        "Opacity",
        style_select(
            host, "drawing-highlight-opacity",
            options({{"0.2", "20%"}, {"0.3", "30%"}, {"0.4", "40%"}, {"0.5", "50%"}, {"0.6", "60%"}}),
            current, [](const std::string& v) { return sc::SetHighlightOpacity{parsed(v).value_or(0.4)}; })));
  }
  // Only the two closed shapes can be filled.
  if (kind == K::Rectangle || kind == K::Circle)
    rows.push_back(compact_labeled_row(
        "Fill", style_select(host, "drawing-fill", options({{"outline", "Outline"}, {"filled", "Filled"}}),
                             shown.fill, [](const std::string& v) { return sc::SetShapeFillMode{v}; })));
  // Of these three, only the size also restyles the selected badge; the host keeps the numbering
  // style and the start value for new badges.
  if (kind == K::Number) {
    rows.push_back(compact_labeled_row("Number", style_select(host, "drawing-number-style",
                                                              options({{"numeric", "1, 2, 3, 4"},
                                                                       {"alpha-upper", "A, B, C, D"},
                                                                       {"roman", "I, II, III, IV"},
                                                                       {"alpha-lower", "a, b, c, d"}}),
                                                              shown.number_style, [](const std::string& v) {
                                                                return sc::SetNumberStyle{v};
                                                              })));
    rows.push_back(compact_labeled_row(
        "Size", style_select(host, "drawing-number-size",
                             options({{"small", "Small"}, {"medium", "Medium"}, {"large", "Large"}}),
                             shown.number_size, [](const std::string& v) { return sc::SetNumberSize{v}; })));
    rows.push_back(compact_labeled_row(
        "Start", style_select(host, "drawing-number-start", number_options({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}),
                              number_text(shown.number_start), [](const std::string& v) {
                                return sc::SetNumberStartValue{parsed(v).value_or(1)};
                              })));
  }
  if (kind == K::Text) {
    rows.push_back(compact_labeled_row(
        "Text",
        style_select(host, "drawing-text-size", number_options({12, 16, 20, 28, 32, 40, 48, 64, 72, 84, 92}),
                     number_text(shown.text_size),
                     [](const std::string& v) { return sc::SetTextFontSize{parsed(v).value_or(24)}; })));
    rows.push_back(compact_labeled_row(
        "Font", style_select(host, "drawing-text-font",
                             options({{"serif", "Serif"}, {"mono", "Mono"}, {"comic", "Comic"}}), shown.font,
                             [](const std::string& v) { return sc::SetTextFontFamily{v}; })));
    // The switch reports a bool rather than an option's text, so it calls the host itself instead
    // of going through style_select.
    PanelHostRef self(host);
    rows.push_back(
        panel_switch_row("drawing-text-background", "Background", shown.text_background, [self](bool on) {
          if (self) self->set_drawing_style(sc::SetTextBackground{on});
        }));
  }
  if (kind == K::Redact) {
    rows.push_back(compact_labeled_row(
        "Redact",
        style_select(host, "drawing-redact-style",
                     options({{"pixelate", "Pixelate"}, {"blur", "Blur"}, {"blackout", "Black Out"}}),
                     shown.redact_style, [](const std::string& v) { return sc::SetRedactStyle{v}; })));
    // Shown rounded, on a scale from 1 to 10.
    rows.push_back(drawing_slider(host, "drawing-redact-intensity", "Intensity",
                                  std::round(shown.redact_intensity), 10,
                                  &PanelHost::set_redaction_intensity));
  }
  return rows;
}

// What the panel is built from; the drawing text is followed in place so typing keeps the field.
struct DrawingPanelInputs {
  // None when neither a drawing with marks is selected nor a tool is active.
  std::optional<AnnotationKind> kind;
  VideoDrawingTool shown;
  std::optional<std::string> selected;  // a drawing with marks
  // Decides whether the panel has the text input. The text itself is no part of the comparison,
  // otherwise each key typed would rebuild the panel and lose the field.
  bool text_field = false;
  // The colour is left out: the colour control follows it in place.
  bool operator==(const DrawingPanelInputs& other) const {
    // The colours are evened out on copies before comparing. Going from "#f43f5e" to "#3b82f6"
    // therefore counts as no change, while a new arrow style or highlight opacity does.
    VideoDrawingTool a = shown, b = other.shown;
    a.color = b.color;
    a.highlight_color = b.highlight_color;
    return kind == other.kind && a == b && selected == other.selected && text_field == other.text_field;
  }
};

// Takes a snapshot of what decides the panel's layout. It serves the first build, the check for a
// rebuild and the colour sync, so all three judge by the same values.
DrawingPanelInputs drawing_panel_inputs(const PanelHost& host) {
  std::optional<Annotation> first;
  // The selected item may be something other than a drawing, or a drawing without marks. `first`
  // then stays empty, and the panel shows its hint instead of the delete button.
  if (host.selected_item_id()) first = first_drawing_mark(host.state(), *host.selected_item_id());
  return {.kind = host.shown_drawing_kind(),
          .shown = shown_drawing_values(host.drawing_settings(), first),
          .selected = first ? host.selected_item_id() : std::nullopt,
          .text_field = first && first->kind() == AnnotationKind::Text};
}

// The text of the selected drawing's first mark when it is a text.
QString selected_drawing_text(const PanelHost& host) {
  if (!host.selected_item_id()) return {};
  const auto first = first_drawing_mark(host.state(), *host.selected_item_id());
  // get_if gives null for a mark of another kind, which ends in an empty string like having no
  // selection.
  const auto* text = first ? std::get_if<Annotation::Text>(&first->value) : nullptr;
  return text ? QString::fromStdString(text->text) : QString();
}

}  // namespace

// Builds all rows from one snapshot of the inputs and returns them with a sync function. Sync
// updates the colour and the text in place, then rebuilds the whole panel only if the inputs
// differ from those it was built with.
SidePanelContent build_drawing_panel(PanelHost& host, const PanelFacts&) {
  PanelHostRef self(host);
  const DrawingPanelInputs inputs = drawing_panel_inputs(host);
  std::vector<QWidget*> rows = {panel_header("Drawing", "Draw annotations directly on the video preview"),
                                tool_grid(host, inputs.kind)};
  auto* style = new QLabel("Style");
  QFont font = style->font();
  font.setWeight(QFont::Medium);
  style->setFont(font);
  rows.push_back(style);
  // A QPointer turns null when its widget is deleted, so the sync function can tell that the
  // control is gone.
  QPointer<ColorControl> color;
  // This call also fills `color`, so it must run before the sync function captures it.
  for (QWidget* row : style_rows(host, inputs.shown, inputs.kind, color)) rows.push_back(row);
  rows.push_back(panel_divider());
  QPointer<QLineEdit> text_input;
  if (inputs.selected) {
    QAbstractButton* erase = panel_icon_button("drawing-delete", "trash-2", "Delete drawing");
    QObject::connect(erase, &QAbstractButton::clicked, erase, [self] {
      if (self) self->delete_selected_drawing();
    });
    auto* heading = new QWidget;
    auto* line = new QHBoxLayout(heading);
    line->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel("Selected Drawing");
    title->setFont(font);
    line->addWidget(title);
    line->addStretch(1);
    line->addWidget(erase);
    rows.push_back(heading);
    // Only a drawing whose first mark is a text gets the field.
    if (inputs.text_field) {
      text_input = new QLineEdit(selected_drawing_text(host));
      // commit_drawing_mark finds the field by this name to focus a new text, so the two must
      // agree.
      text_input->setObjectName("drawing-text-input");
      text_input->setPlaceholderText("Text");
      // textEdited fires for the user's typing only, not for setText. The sync function can
      // therefore write to the field without sending the text back as an edit.
      QObject::connect(text_input, &QLineEdit::textEdited, text_input, [self](const QString& text) {
        if (self) self->set_drawing_text(text.toStdString());
      });
      rows.push_back(text_input);
    }
  } else {
    rows.push_back(muted_text("Select a drawing segment on the timeline to edit it."));
  }
  // Takes this same builder and the same input function, so a rebuild follows the path of the
  // first build.
  auto rebuild = rebuild_on_change<DrawingPanelInputs>(host, SidebarTab::Drawing, build_drawing_panel,
                                                       drawing_panel_inputs);
  return {.rows = std::move(rows), .sync = [self, rebuild, text_input, color] {
            if (self && color) {
              // Read afresh, since the host may have changed after the panel was built.
              const DrawingPanelInputs now = drawing_panel_inputs(*self);
              color->set_color(now.kind == AnnotationKind::Highlight ? now.shown.highlight_color
                                                                     : now.shown.color);
            }
            if (self && text_input) {
              // Replaced only when it differs, so the caret stays while typing.
              const QString text = selected_drawing_text(*self);
              if (text_input->text() != text) text_input->setText(text);
            }
            // Last: a rebuild replaces this function while it runs.
            rebuild();
          }};
}

}  // namespace kestrova
