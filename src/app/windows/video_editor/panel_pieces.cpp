// The labels, option tables and small controls the side panels share.

#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include "app/runtime/main_thread.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/windows/video_editor/panels.h"
#include "app/windows/video_editor/video_editor_view_pieces.h"
#include "platform/image/image_codecs.h"
#include "platform/image/image_decode.h"

namespace kestrova {
namespace {

// Positions in the palette that current_theme_palette() returns, so they have to follow the order
// of its roles.
constexpr std::size_t kTextRole = 1, kMutedTextRole = 32, kErrorTextRole = 35;

// The first string is the value that gets stored, the second the label. panel_select compares
// values as exact text, so "#FFFFFF" would not select the White entry.
constexpr std::array<PanelOption, 9> kCursorColors = {{{"#ffffff", "White"},
                                                       {"#000000", "Black"},
                                                       {"#facc15", "Yellow"},
                                                       {"#ef4444", "Red"},
                                                       {"#3b82f6", "Blue"},
                                                       {"#22c55e", "Green"},
                                                       {"#f97316", "Orange"},
                                                       {"#a855f7", "Purple"},
                                                       {"#ec4899", "Pink"}}};
constexpr std::array<PanelOption, 4> kCursorBorders = {
    {{"#000000", "Black"}, {"#ffffff", "White"}, {"#6b7280", "Gray"}, {"transparent", "None"}}};

// Auto has to stay first: selected_aspect_ratio returns index 0 when no usable ratio is stored.
// Its 0 by 0 sides mark it as having no fixed shape.
constexpr std::array<AspectOption, 8> kAspectRatios = {{{"Auto", 0, 0},
                                                        {"16:9", 16, 9},
                                                        {"9:16", 9, 16},
                                                        {"4:3", 4, 3},
                                                        {"1:1", 1, 1},
                                                        {"21:9", 21, 9},
                                                        {"4:5", 4, 5},
                                                        {"3:2", 3, 2}}};

QString qstring(std::string_view text) {
  // The length is passed along because a string_view need not end in a null byte.
  return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// A side of a ratio as a whole number, saturated to the 32-bit range.
long long whole(double side) {
  // NaN would pass through the clamp below, and converting it to an integer is undefined.
  if (std::isnan(side)) return 0;
  // The clamp comes before the cast so that the cast is defined for infinite or huge sides too:
  // 16.9 gives 16, and 1e12 gives 2147483647.
  return static_cast<long long>(
      std::clamp(std::trunc(side), static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

// A 12 px round dot of `color` with a light grey outline; "transparent" shows the outline alone.
QIcon color_dot(std::string_view color) {
  // 24 device pixels at a ratio of 2 make a 12 by 12 drawing area, so the coordinates below are in
  // logical pixels.
  QPixmap dot(24, 24);
  dot.setDevicePixelRatio(2);
  // A new pixmap starts with undefined contents, which would show around the circle without this
  // fill.
  dot.fill(Qt::transparent);
  QPainter painter(&dot);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor("#d1d5db"), 1));
  painter.setBrush(cursor_color_swatch(color));
  // The half-pixel inset keeps the 1 px outline inside the pixmap: the pen is centred on the edge,
  // so its outer rim runs from 0 to 12.
  painter.drawEllipse(QRectF(0.5, 0.5, 11, 11));
  return QIcon(dot);
}

// Where a colour option's swatch goes: after its label, 8 px on, centred on the row.
QRect swatch_after(const QFontMetrics& metrics, const QString& label, const QRect& row) {
  const int x = row.left() + metrics.horizontalAdvance(label) + 8;
  // For a row 24 px high starting at 0, center().y() is 11, so the swatch covers pixels 6 to 17
  // with 6 free above and below.
  return {x, row.center().y() - 5, 12, 12};
}

// The list rows of a colour select: the label, then its swatch.
class SwatchAfterLabelDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The style draws the row without its icon, then the icon is painted by hand behind the text.
  // This keeps selection, hover and font handling with the style.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem row = option;
    initStyleOption(&row, index);
    const QIcon swatch = row.icon;
    row.icon = QIcon();
    // Clearing the icon is not enough: with this flag still set, the style would keep room for a
    // decoration in front of the label.
    row.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    // An option may come without a widget, in which case the application's style stands in.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &row, painter, widget);
    // Measured on the row as changed above, so the rectangle matches where the text was drawn
    // without an icon.
    const QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &row, widget);
    swatch.paint(painter, swatch_after(row.fontMetrics, row.text, text.adjusted(2, 0, 0, 0)));
  }
  // The base size already counts the icon, since it is computed from the unmodified item. The
  // extra 8 px are the gap that swatch_after puts between label and swatch.
  [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    return {size.width() + 8, size.height()};
  }
};

// A colour select whose closed box shows the chosen label, then its swatch.
class SwatchSelect : public QComboBox {
 public:
  // The select is the delegate's parent, so the two are destroyed together.
  SwatchSelect() { setItemDelegate(new SwatchAfterLabelDelegate(this)); }

 protected:
  // Does for the closed box what the delegate does for the list: the icon is taken out of the
  // option, the style draws frame and label, and the swatch follows the label.
  void paintEvent(QPaintEvent*) override {
    QStylePainter painter(this);
    QStyleOptionComboBox box;
    initStyleOption(&box);
    const QIcon swatch = box.currentIcon;
    box.currentIcon = QIcon();
    box.iconSize = QSize();
    painter.drawComplexControl(QStyle::CC_ComboBox, box);
    painter.drawControl(QStyle::CE_ComboBoxLabel, box);
    // With no option selected there is no icon, and so no swatch to place.
    if (swatch.isNull()) return;
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &box, QStyle::SC_ComboBoxEditField, this);
    swatch.paint(&painter, swatch_after(fontMetrics(), box.currentText, field));
  }
};

// A flat 28 px button drawn by hand: a 14 px theme icon that turns from the muted to the normal
// text colour under the mouse, over a faint rounded background.
class PanelIconButton : public QAbstractButton {
 public:
  explicit PanelIconButton(std::string_view icon_name) : icon_(kestrova::icon(icon_name, 14)) {
    setFixedSize(28, 28);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ThemePalette palette = current_theme_palette();
    if (underMouse()) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(palette[kMutedTextRole].lighter(100));
      painter.setOpacity(0.15);
      painter.drawRoundedRect(QRectF(rect()), 4, 4);
      // Without going back to full opacity, the icon below would be drawn at 15 percent as well.
      painter.setOpacity(1);
    }
    // The inset of 7 centres the icon: (28 - 14) / 2.
    paint_icon(painter, QRectF(7, 7, 14, 14), icon_, palette[underMouse() ? kTextRole : kMutedTextRole]);
  }

 private:
  Icon icon_;
};

}  // namespace

// The button is returned without a parent, so the caller has to place it in a layout or own it.
// The tooltip doubles as the accessible name because the button shows no text a screen reader
// could use.
QAbstractButton* panel_icon_button(std::string_view id, std::string_view icon_name, const QString& tooltip) {
  auto* button = new PanelIconButton(icon_name);
  button->setObjectName(qstring(id));
  button->setToolTip(tooltip);
  button->setAccessibleName(tooltip);
  return button;
}

// Upper bounds are inclusive: 0.3 is Low, 0.31 is Medium, 0.6 is still Medium. Off needs exactly
// 0, so 0.01 already reads Low.
std::string_view smoothing_label(double smoothing) {
  if (smoothing == 0) return "Off";
  if (smoothing <= 0.3) return "Low";
  if (smoothing <= 0.6) return "Medium";
  return "High";
}

// Uses the shortest text that reads back as the same number, so 1.5 becomes "1.5s" with no padding
// zeros.
std::string seconds_label(double seconds) {
  return fmt::format("{}s", seconds);
}

// The span points at a constant table that lives as long as the program, so callers may keep it.
std::span<const PanelOption> cursor_color_options() {
  return kCursorColors;
}

std::span<const PanelOption> cursor_border_options() {
  return kCursorBorders;
}

std::span<const AspectOption> aspect_ratio_options() {
  return kAspectRatios;
}

// The 0 by 0 option is stored under the name "Free", although its label in the table is "Auto".
// For the others the name is built from whole sides, such as "16:9", while width and height keep
// their full values.
Json aspect_ratio_value(const AspectOption& option) {
  if (option.width == 0 && option.height == 0) return Json{{"name", "Free"}, {"width", 0}, {"height", 0}};
  return Json{{"name", fmt::format("{}:{}", whole(option.width), whole(option.height))},
              {"width", option.width},
              {"height", option.height}};
}

// Gives an index into aspect_ratio_options(). Index 0 (Auto) and no value mean different things:
// the first covers a missing or unreadable ratio, the second a readable one that no option has.
std::optional<std::size_t> selected_aspect_ratio(const std::optional<Json>& stored) {
  const auto side = [&](const char* key) -> std::optional<double> {
    if (!stored || !stored->is_object()) return std::nullopt;
    const auto found = stored->find(key);
    if (found == stored->end() || !found->is_number()) return std::nullopt;
    return found->get<double>();
  };
  const std::optional<double> width = side("width"), height = side("height");
  if (!width || !height) return 0;
  constexpr double kEpsilon = std::numeric_limits<double>::epsilon();
  for (std::size_t i = 0; i < kAspectRatios.size(); ++i) {
    // The tolerance is about 2.2e-16, so sides must be practically equal, and proportions are not
    // reduced: a stored 1920 by 1080 does not match 16:9.
    if (std::abs(kAspectRatios[i].width - *width) < kEpsilon &&
        std::abs(kAspectRatios[i].height - *height) < kEpsilon)
      return i;
  }
  return std::nullopt;
}

// A slider whose value text follows the drag. Pressing opens a gesture on the host, each change
// writes the state through set_panel_slider, and releasing closes the gesture.
QWidget* edit_slider(PanelHost& host, std::string_view id, const QString& label, double value, double minimum,
                     double maximum, std::function<QString(double)> text) {
  PanelHostRef self(host);
  // The callbacks are built before the row and its label exist. They share this holder, which is
  // filled once slider_row has returned, and the QPointer inside turns null when the label is
  // destroyed.
  auto shown = std::make_shared<QPointer<QLabel>>();
  QWidget* row = slider_row(id, label, text(value), value, minimum, maximum,
                            {.pressed =
                                 [self] {
                                   if (self) self->begin_slider_gesture();
                                 },
                             .changed =
                                 [self, shown, text, id = std::string(id)](double v) {
                                   if (!self) return;
                                   // A slider without a known step passes 0, which snap_to_step
                                   // takes as no snapping.
                                   self->set_panel_slider(id, slider_step(id).value_or(0), v);
                                   if (*shown) (*shown)->setText(text(v));
                                 },
                             .released =
                                 [self] {
                                   if (self) self->end_slider_gesture();
                                 }});
  *shown = row->findChild<QLabel*>(qstring(fmt::format("{}-value", id)));
  return row;
}

QComboBox* panel_select(std::string_view id, std::span<const PanelOption> options, std::string_view current,
                        std::function<void(std::string)> chosen, OptionDots dots) {
  auto* select = dots == OptionDots::Colors ? new SwatchSelect : new QComboBox;
  select->setObjectName(qstring(id));
  // A colour of the user's own is named; any other value that no option has leaves the select empty.
  if (dots == OptionDots::Colors) select->setPlaceholderText("Custom");
  // Stays -1 when no option equals `current`.
  int index = -1;
  for (const PanelOption& option : options) {
    // Read before the item is added, so count() is the index it is about to get: for the third
    // option it is 2.
    if (option.value == current) index = select->count();
    if (dots == OptionDots::Colors)
      select->addItem(color_dot(option.value), qstring(option.label), qstring(option.value));
    else
      select->addItem(qstring(option.label), qstring(option.value));
  }
  // Needed even for -1, because a plain combo box selects its first item by itself when items are
  // added.
  select->setCurrentIndex(index);
  // Only a choice made in the list: setting the index from the state reports nothing.
  QObject::connect(select, &QComboBox::activated, select, [select, chosen = std::move(chosen)](int i) {
    // Passes on the option's stored value, not the label the user sees.
    if (i >= 0 && chosen) chosen(select->itemData(i).toString().toStdString());
  });
  return select;
}

// The colour is taken from the theme at the moment the label is made and fixed in its palette.
QLabel* muted_text(const QString& text, int pixel_size, TextTone tone) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(pixel_size);
  label->setFont(font);
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText,
                  current_theme_palette()[tone == TextTone::Error ? kErrorTextRole : kMutedTextRole]);
  label->setPalette(colors);
  return label;
}

// The layout makes the row the parent of each widget. Null entries are skipped, so a caller can
// leave out a button in place, and the stretch at the end keeps the rest to the left.
QWidget* panel_button_row(std::initializer_list<QWidget*> widgets) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  for (QWidget* widget : widgets) {
    if (widget != nullptr) layout->addWidget(widget);
  }
  layout->addStretch(1);
  return row;
}

// Reads the size and decodes on a background thread, then hands the image to `show` on the main
// thread. On any failure it just stops, so `show` may not be called at all, and at most once.
void read_preview_picture(QObject* owner, std::string path, QSize box, PreviewFit fit,
                          std::move_only_function<void(QImage)> show) {
  run_in_background(
      [owner = QPointer<QObject>(owner), path = std::move(path), box, fit, show = std::move(show)]() mutable {
        auto size = platform::read_image_size(path);
        // The dimensions are checked before decoding, so a picture beyond the limits costs no
        // pixel buffer.
        if (!size || !platform::check_image_dimensions(size->width, size->height)) return;
        const QSize stored(static_cast<int>(size->width), static_cast<int>(size->height));
        QSize fitted = stored;
        // Fit scales up as well as down; otherwise a picture that fits the box keeps its size. In
        // a box of 320 by 180, 100 by 50 becomes 320 by 160 with Fit. A 1000 by 1 strip would
        // scale to 320 by 0, which expandedTo raises to 320 by 1.
        if (fit == PreviewFit::Fit || stored.width() > box.width() || stored.height() > box.height())
          fitted = stored.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
        auto picture = platform::decode_rgba_image_scaled(path, static_cast<std::uint32_t>(fitted.width()),
                                                          static_cast<std::uint32_t>(fitted.height()));
        if (!picture) return;
        QImage image(static_cast<int>(picture->width), static_cast<int>(picture->height),
                     QImage::Format_RGBA8888_Premultiplied);
        // QImage is null when its buffer cannot be allocated, and the copy below would then have
        // nowhere to write.
        if (image.isNull()) return;
        // Source rows are packed at width × 4 bytes, while scanLine finds each target row by the
        // image's own stride. Widening to size_t first keeps the offset from overflowing 32 bits.
        for (std::uint32_t y = 0; y < picture->height; ++y) {
          std::memcpy(image.scanLine(static_cast<int>(y)),
                      picture->pixels.data() + std::size_t{y} * picture->width * 4,
                      std::size_t{picture->width} * 4);
        }
        post_to_main_thread(
            [owner = std::move(owner), image = std::move(image), show = std::move(show)]() mutable {
              // The owner is tested here, on the main thread right before the call, because it may
              // have been destroyed while the picture was being decoded.
              if (owner) show(std::move(image));
            });
      });
}

}  // namespace kestrova
