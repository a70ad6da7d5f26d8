/*
 * Builds the scrolling frame of a side panel, the rows that fill it, and the rules that turn
 * slider values into steps and labels. The builders return widgets without a parent; `set_rows`
 * gives them to the column, which keeps them until the next `set_rows`. A drag runs from
 * `PanelSlider` through the snapping wrapper added by `slider_row` to the caller's handler;
 * `update_slider_row` goes the other way, moving thumb and text without reporting. Labels, cards
 * and the frame take their theme colours when built, while switches and sliders read them at each
 * paint, so only the latter follow a theme change by repainting.
 */
#include "app/windows/video_editor/side_panel.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/theme/theme.h"
#include "app/ui/primitives.h"

namespace kestrova {
namespace {

// Palette entries by role.
constexpr std::size_t kText = 1, kAccent = 9, kCard = 12, kBorder = 18, kMutedText = 32;

struct SliderStep {
  std::string_view id;
  double step;
};
// Looked up by the same id that `slider_row` gets, so an id changed in one place only loses its
// snapping without an error. The array size is written out: a new row needs it raised, and a size
// too large leaves rows with an empty id and step 0.
constexpr std::array<SliderStep, 18> kSliderSteps = {{
    {"cursor-size", 5},
    {"cursor-smoothing", 0.1},
    {"cursor-blur-strength", 0.05},
    {"cursor-idle-timeout", 0.5},
    {"zoom-level", 0.25},
    {"zoom-speed", 0.1},
    {"zoom-follow-smoothness", 0.02},
    {"zoom-look-ahead", 0.02},
    {"music-volume", 0.01},
    {"audio-keyboard-volume", 0.01},
    {"drawing-thickness", 1},
    {"drawing-redact-intensity", 1},
    {"camera-padding", 1},
    {"camera-corners", 1},
    {"camera-shadow", 1},
    {"wallpaper-padding", 1},
    {"wallpaper-corners", 1},
    {"wallpaper-shadow", 1},
}};

QString qstring(std::string_view text) {
  // The length is passed along because a string_view need not end in a null character.
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QLabel* text_label(const QString& text, int pixel_size, std::size_t role, QFont::Weight weight,
                   QWidget* parent = nullptr) {
  auto* label = new QLabel(text, parent);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  font.setWeight(weight);
  label->setFont(font);
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, current_theme_palette()[role]);
  label->setPalette(colors);
  return label;
}

QWidget* column_of(int gap, std::initializer_list<QWidget*> children) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(gap);
  for (QWidget* child : children) {
    // Null children are skipped, so a builder can pass an optional hint or description straight
    // through.
    if (child != nullptr) column->addWidget(child);
  }
  return box;
}

QColor faded(QColor color, double fraction) {
  // Scales the alpha the colour already has, so a translucent palette entry stays proportionally
  // translucent.
  color.setAlphaF(static_cast<float>(color.alphaF() * fraction));
  return color;
}

class SwitchControl : public QAbstractButton {
 public:
  SwitchControl() {
    setCheckable(true);
    setFixedSize(28, 16);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double fade = isEnabled() ? 1.0 : 0.45;
    // In the fixed 28 by 16 size the track is 27 by 15 and the knob 11 wide. The knob's left edge
    // is at 2.5 when off and at 14.5 when on, which leaves 2 px to the track's edge on either
    // side.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(faded(isChecked() ? palette[kAccent] : palette[kBorder], fade));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    painter.setBrush(faded(QColor(255, 255, 255), fade));
    painter.drawEllipse(
        QRectF(isChecked() ? track.right() - 2 - knob : track.left() + 2, track.top() + 2, knob, knob));
  }
};

// A horizontal track with a round thumb; reports the value under the pointer while pressed.
class PanelSlider : public QWidget {
 public:
  // A maximum below the minimum is raised to it, giving an empty range that paints the thumb at
  // the left and reports the minimum. The start value is stored as given; painting clamps it.
  PanelSlider(double value, double minimum, double maximum, SliderHandlers handlers)
      : value_(value),
        minimum_(minimum),
        maximum_(std::max(maximum, minimum)),
        handlers_(std::move(handlers)) {
    setFixedHeight(18);
    setCursor(Qt::PointingHandCursor);
  }
  // Calls no handler, so showing a changed state cannot come back as another edit.
  void set_value(double value) {
    if (value == value_) return;
    value_ = value;
    update();
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    // The gesture has to be open before the first value is reported, since a press alone already
    // moves the thumb; otherwise that first change would fall outside the drag's single undo step.
    if (handlers_.pressed) handlers_.pressed();
    move_to(event->position().x());
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    // Qt keeps sending moves to the pressed widget when the pointer leaves it, and `move_to`
    // clamps those to the ends. The flag ignores drags begun with another button.
    if (pressed_) move_to(event->position().x());
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Ends only a gesture that a left press began, so `pressed` and `released` stay paired. No
    // value is reported here; the last move already did that.
    if (!pressed_ || event->button() != Qt::LeftButton) return;
    pressed_ = false;
    if (handlers_.released) handlers_.released();
  }
  void paintEvent(QPaintEvent*) override {
    const ThemePalette palette = current_theme_palette();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double span = maximum_ - minimum_;
    // An empty range would divide by zero, so it counts as fraction 0.
    const double fraction = span > 0 ? std::clamp((value_ - minimum_) / span, 0.0, 1.0) : 0.0;
    // The track is inset by half a thumb on each side so that the thumb is not cut off at either
    // end. `move_to` uses the same inset; change both together or the thumb drifts from the
    // pointer.
    const double left = kThumb / 2.0, right = width() - kThumb / 2.0;
    const double x = left + (right - left) * fraction, y = height() / 2.0;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette[kBorder]);
    painter.drawRoundedRect(QRectF(left, y - 2, right - left, 4), 2, 2);
    painter.setBrush(palette[kAccent]);
    painter.drawRoundedRect(QRectF(left, y - 2, x - left, 4), 2, 2);
    painter.setPen(QPen(palette[kAccent], 2));
    painter.setBrush(QColor(255, 255, 255));
    // The radius is one less than half the thumb because the 2 px pen adds 1 px outside it.
    painter.drawEllipse(QPointF(x, y), kThumb / 2.0 - 1, kThumb / 2.0 - 1);
  }

 private:
  static constexpr int kThumb = 14;
  void move_to(double x) {
    // Inverse of the position in `paintEvent`: at width 214 the usable length is 200, so x = 107
    // gives (107 - 7) / 200 = 0.5, or 50 on a range of 0 to 100. The floor of 1 avoids dividing by
    // zero or less in a very narrow widget.
    const double usable = std::max(width() - kThumb, 1);
    const double fraction = std::clamp((x - kThumb / 2.0) / usable, 0.0, 1.0);
    // Kept unsnapped, so the thumb follows the pointer smoothly while the handler from
    // `slider_row` passes on the snapped value.
    value_ = minimum_ + (maximum_ - minimum_) * fraction;
    update();
    if (handlers_.changed) handlers_.changed(value_);
  }

  double value_, minimum_, maximum_;
  SliderHandlers handlers_;
  bool pressed_ = false;
};

}  // namespace

std::optional<double> slider_step(std::string_view slider_id) {
  for (const SliderStep& row : kSliderSteps) {
    if (row.id == slider_id) return row.step;
  }
  return std::nullopt;
}

double snap_slider_value(std::string_view slider_id, double value) {
  const auto step = slider_step(slider_id);
  // Multiples count from zero, not from the slider's minimum: "zoom-level" at 1.6 gives 1.6 / 0.25
  // = 6.4, rounded to 6, so 1.5. The check for a positive step keeps a zero step from dividing.
  return step && *step > 0 ? std::round(value / *step) * *step : value;
}

std::string percent_label(double fraction) {
  const double percent = std::round(fraction * 100);
  // Converting NaN or a double outside the int range to int is undefined, and clamp lets NaN
  // through, so NaN is handled first and the rest is clamped before the cast.
  const int whole =
      std::isnan(percent)
          ? 0
          : static_cast<int>(std::clamp(percent, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX)));
  return fmt::format("{}%", whole);
}

std::string_view speed_label_for_duration(double seconds) {
  // Each bound belongs to the faster word: 0.3 is "Very Fast", 0.31 is "Fast". A negative length
  // also reads "Very Fast", and NaN fails every comparison and reads "Very Slow".
  if (seconds <= 0.3) return "Very Fast";
  if (seconds <= 0.6) return "Fast";
  if (seconds <= 1.0) return "Medium";
  if (seconds <= 1.5) return "Slow";
  return "Very Slow";
}

SidePanelFrame::SidePanelFrame(QWidget* parent) : QWidget(parent) {
  // Selects and fields take the theme's colours (the settings window's), not the desktop's light ones.
  const ThemePalette theme = current_theme_palette();
  QPalette colors = palette();
  colors.setColor(QPalette::Base, theme[17]);
  colors.setColor(QPalette::AlternateBase, theme[17]);
  colors.setColor(QPalette::Button, theme[3]);
  colors.setColor(QPalette::ButtonText, theme[1]);
  colors.setColor(QPalette::Text, theme[1]);
  colors.setColor(QPalette::WindowText, theme[1]);
  colors.setColor(QPalette::Highlight, theme[9]);
  colors.setColor(QPalette::HighlightedText, QColor(Qt::white));
  setPalette(colors);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  area_ = new QScrollArea(this);
  area_->setFrameShape(QFrame::NoFrame);
  area_->setWidgetResizable(true);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area_->viewport()->setAutoFillBackground(false);
  scrollbar("video-panel-scrollbar", *area_);
  column_ = new QWidget;
  column_->setObjectName("video-panel");
  column_->setAutoFillBackground(false);
  rows_ = new QVBoxLayout(column_);
  rows_->setContentsMargins(16, 16, 16, 16);
  rows_->setSpacing(16);
  rows_->addStretch(1);
  // QScrollArea wants the widget's layout in place before `setWidget`, so the column is given its
  // rows layout first.
  area_->setWidget(column_);
  root->addWidget(area_);
}

// The rows must be newly built and not null: the old ones are all scheduled for deletion, so
// passing one again would lose it. Until the event loop deletes them, old rows remain hidden
// children of the column, and a search by object name can still find them.
void SidePanelFrame::set_rows(const std::vector<QWidget*>& rows, bool to_top) {
  while (rows_->count() > 0) {
    QLayoutItem* item = rows_->takeAt(0);
    // Later: the row may be running the handler that asked for the new panel.
    if (QWidget* old = item->widget()) {
      old->hide();
      old->deleteLater();
    }
    // Frees only the layout's item, not the row; the trailing stretch is such an item without a
    // widget.
    delete item;
  }
  for (QWidget* row : rows) {
    row->setParent(column_);
    // A fixed height keeps a row at its size hint, and the stretch added last takes the spare
    // space; without both, a short panel would spread its rows over the full height.
    row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rows_->addWidget(row);
  }
  rows_->addStretch(1);
  if (to_top) area_->verticalScrollBar()->setValue(0);
}

QWidget* panel_header(const QString& title, const QString& description, QWidget* trailing) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* body = description.isEmpty() ? nullptr : text_label(description, 12, kMutedText, QFont::Normal);
  if (body != nullptr) body->setWordWrap(true);
  QWidget* texts = column_of(4, {text_label(title, 14, kText, QFont::Medium), body});
  texts->setMinimumWidth(0);
  layout->addWidget(texts, 1);
  if (trailing != nullptr) layout->addWidget(trailing, 0, Qt::AlignVCenter);
  return row;
}

QAbstractButton* panel_switch(std::string_view id, const QString& label, bool on,
                              std::function<void(bool)> changed) {
  auto* control = new SwitchControl;
  control->setObjectName(qstring(id));
  control->setAccessibleName(label);
  // Set before connecting, so building a switch reports nothing. Later `setChecked` calls that
  // flip it do report, because `toggled` fires for changes from code as well as clicks.
  control->setChecked(on);
  QObject::connect(control, &QAbstractButton::toggled, control, [changed = std::move(changed)](bool value) {
    if (changed) changed(value);
  });
  return control;
}

QWidget* panel_toggle_header(const QString& title, const QString& description, bool on,
                             std::function<void(bool)> changed) {
  // The id is made from the title, so changing a title's wording or language changes the switch's
  // object name too.
  const std::string id = fmt::format("panel-toggle-{}", title.toStdString());
  return panel_header(title, description, panel_switch(id, title, on, std::move(changed)));
}

QWidget* panel_message_box(const std::vector<QString>& lines) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(4);
  column->setAlignment(Qt::AlignCenter);
  for (const QString& line : lines) {
    QLabel* label = text_label(line, 14, kMutedText, QFont::Normal);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    column->addWidget(label);
  }
  return box;
}

QWidget* panel_divider() {
  auto* line = new QWidget;
  line->setFixedHeight(4);
  line->setAttribute(Qt::WA_StyledBackground);
  auto* inner = new QWidget(line);
  // Far wider than a panel and clipped by its parent, so the line spans any width without a layout
  // or resize handling.
  inner->setGeometry(0, 1, 10000, 1);
  inner->setAutoFillBackground(true);
  QPalette colors = inner->palette();
  colors.setColor(QPalette::Window, current_theme_palette()[kBorder]);
  inner->setPalette(colors);
  return line;
}

QWidget* panel_label_value_row(const QString& title, const QString& body) {
  auto* card = new QFrame;
  const ThemePalette palette = current_theme_palette();
  card->setObjectName("panel-card");
  // The selector names the card because QLabel is a QFrame too; a plain QFrame rule would draw a
  // border around both texts as well.
  card->setStyleSheet(
      QString("QFrame#panel-card { background: %1; border: 1px solid %2; border-radius: 6px; }")
          .arg(palette[kCard].name(QColor::HexArgb), palette[kBorder].name(QColor::HexArgb)));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(8);
  column->addWidget(text_label(title, 14, kText, QFont::Medium));
  QLabel* text = text_label(body, 12, kMutedText, QFont::Normal);
  text->setWordWrap(true);
  column->addWidget(text);
  return card;
}

QWidget* compact_labeled_row(const QString& label, QWidget* control) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  QLabel* name = text_label(label, 12, kMutedText, QFont::Normal);
  name->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  layout->addWidget(name);
  layout->addStretch(1);
  layout->addWidget(control);
  return row;
}

QWidget* labeled_block(const QString& title, QWidget* control, const QString& hint) {
  QLabel* hint_label = nullptr;
  if (!hint.isEmpty()) {
    hint_label = text_label(hint, 12, kMutedText, QFont::Normal);
    hint_label->setWordWrap(true);
  }
  return column_of(8, {text_label(title, 14, kText, QFont::Medium), control, hint_label});
}

QWidget* labeled_field(const QString& label, QWidget* control) {
  return column_of(8, {text_label(label, 14, kText, QFont::Medium), control});
}

QWidget* slider_row(std::string_view id, const QString& label, const QString& value_text, double value,
                    double minimum, double maximum, SliderHandlers handlers, const QString& description) {
  auto* head = new QWidget;
  auto* head_row = new QHBoxLayout(head);
  head_row->setContentsMargins(0, 0, 0, 0);
  head_row->addWidget(text_label(label, 13, kText, QFont::Medium), 1);
  QLabel* shown = text_label(value_text, 12, kMutedText, QFont::Normal);
  shown->setObjectName(qstring(fmt::format("{}-value", id)));
  // The mark by which `update_slider_row` finds this label without knowing the slider's id.
  shown->setProperty("slider-value", true);
  head_row->addWidget(shown);
  // Wrapping an empty function would produce one that looks set and throws when called, so an
  // absent handler stays absent. The id is copied since the view may not outlive this call.
  if (handlers.changed) {
    handlers.changed = [id = std::string(id), changed = std::move(handlers.changed)](double v) {
      changed(snap_slider_value(id, v));
    };
  }
  auto* slider = new PanelSlider(value, minimum, maximum, std::move(handlers));
  slider->setObjectName(qstring(id));
  QLabel* hint = nullptr;
  if (!description.isEmpty()) {
    hint = text_label(description, 12, kMutedText, QFont::Normal);
    hint->setWordWrap(true);
  }
  // The slider must stay a direct child of the returned widget, as `update_slider_row` looks for
  // it only there.
  return column_of(8, {head, slider, hint});
}

void update_slider_row(QWidget* row, const QString& value_text, double value) {
  if (row == nullptr) return;
  for (QLabel* shown : row->findChildren<QLabel*>()) {
    if (shown->property("slider-value").toBool()) shown->setText(value_text);
  }
  for (QWidget* child : row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // `PanelSlider` has no Q_OBJECT, so Qt's own casts and typed searches cannot tell it from a
    // plain QWidget; dynamic_cast can.
    if (auto* slider = dynamic_cast<PanelSlider*>(child)) slider->set_value(value);
  }
}

QComboBox* panel_select(std::string_view id, std::vector<SelectOption> options, std::string_view current,
                        std::function<void(const std::string&)> chosen) {
  auto* select = new QComboBox;
  select->setObjectName(qstring(id));
  select->setCursor(Qt::PointingHandCursor);
  select->setMinimumWidth(120);
  for (const SelectOption& option : options)
    select->addItem(option.label, QString::fromStdString(option.value));
  set_panel_select_value(select, current);
  // `activated` fires only for a user's choice, so `set_panel_select_value` can change the index
  // without calling `chosen`.
  QObject::connect(select, &QComboBox::activated, select, [select, chosen = std::move(chosen)](int index) {
    if (index >= 0 && chosen) chosen(select->itemData(index).toString().toStdString());
  });
  return select;
}

void set_panel_select_value(QComboBox* select, std::string_view current) {
  // `findData` gives -1 for an unknown value, and index -1 clears the selection. If two options
  // share a value, the first is picked.
  select->setCurrentIndex(select->findData(qstring(current)));
}

}  // namespace kestrova
