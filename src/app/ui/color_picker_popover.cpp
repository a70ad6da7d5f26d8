/*
 * Builds the colour button and the pop-up it opens, and keeps one colour consistent across the
 * controls inside. The popover holds it as hue, saturation and value; swatches, area, hue strip,
 * shuffle button and hex field all end in set_hsv, whose commit updates the hex field, calls the
 * owner and repaints. The area and the strip store no colour: they read the popover's when they
 * paint. The button's own colour changes only through set_color, so the owner has to hand back
 * what it was told.
 */
#include "app/ui/color_picker_popover.h"

#include <algorithm>
#include <cmath>

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

#include "app/theme/color.h"
#include "app/ui/icons.h"
#include "app/ui/primitives.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr int kPadding = 12;
// The inner width is 256 - 2 x 12 = 232. The area takes 230, the hue row 190 + 8 + 28 = 226, and
// eight columns of 22 with gaps of 4 take 204, so a change to one of these sizes has to respect
// that limit.
constexpr int kWidth = 256;
constexpr float kAreaWidth = 230;
constexpr float kAreaHeight = 172.5f;
constexpr int kHueWidth = 190;
constexpr int kHueHeight = 12;
constexpr int kSwatchSize = 22;
constexpr int kSwatchColumns = 8;
constexpr int kRandomSize = 28;

QColor qcolor(std::string_view text) {
  const Rgba c = parse_color(text);
  return QColor::fromRgbF(c.r, c.g, c.b, c.a);
}

QColor at_opacity(QColor colour, float opacity) {
  colour.setAlphaF(colour.alphaF() * std::clamp(opacity, 0.0f, 1.0f));
  return colour;
}

QColor hsv_colour(Hsv hsv) {
  return qcolor(hsv_to_rgb(hsv));
}

QColor border_colour() {
  const KitTheme* t = current_kit_theme();
  return t ? t->border : QColor(63, 63, 70);
}

// Presses and drags of a control, handed over as positions inside it.
class DragArea : public QWidget {
 public:
  // The callback is only stored here; mouse events run it later. The subclasses rely on that:
  // their lambdas use popover_, which is initialised after this base.
  DragArea(const char* id, std::function<void(QPointF)> on_pick, QWidget* parent)
      : QWidget(parent), on_pick_(std::move(on_pick)) {
    setObjectName(id);
    setFocusPolicy(Qt::NoFocus);  // what the user types in the hex field stays there
    setCursor(Qt::CrossCursor);
  }

 protected:
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) on_pick_(event->position());
  }
  // Qt keeps sending moves to the pressed widget after the pointer leaves it, so positions may be
  // negative or beyond the size; area_pick and hue_pick clamp them.
  void mouseMoveEvent(QMouseEvent* event) override {
    if (event->buttons() & Qt::LeftButton) on_pick_(event->position());
  }

 private:
  std::function<void(QPointF)> on_pick_;
};

// "color-area": saturation left to right, value bottom to top, in the current hue.
class SaturationValueArea : public DragArea {
 public:
  SaturationValueArea(ColorPickerPopover& popover, QWidget* parent)
      : DragArea(
            "color-area",
            [this](QPointF p) {
              // The hue is passed through unchanged, so dragging to grey or black and back keeps
              // it, which a trip through hex text would not.
              const Hsv now = popover_.hsv();
              popover_.set_hsv(area_pick(now.hue, static_cast<float>(p.x()), static_cast<float>(p.y()),
                                         static_cast<float>(width()), static_cast<float>(height())));
            },
            parent),
        popover_(popover) {
    // Widget sizes are whole pixels, so the height of 172.5 is rounded up to 173.
    setFixedSize(static_cast<int>(kAreaWidth), static_cast<int>(std::ceil(kAreaHeight)));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, kAreaWidth, kAreaHeight);
    QPainterPath clip;
    clip.addRoundedRect(r, 6, 6);
    p.setClipPath(clip);
    const Hsv hsv = popover_.hsv();
    // Three layers make the square: the pure hue, white fading out to the right, then black fading
    // in downwards. Black has to come last, or the bottom left corner would be white.
    p.fillRect(r, hsv_colour(Hsv{hsv.hue, 1, 1}));
    QLinearGradient white(r.topLeft(), r.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillRect(r, white);
    QLinearGradient black(r.topLeft(), r.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    p.fillRect(r, black);
    // The handle is drawn unclipped so that the rounded corners do not cut it.
    p.setClipping(false);
    // The inverse of area_pick up to the rounded height: saturation 0.5 and value 0.25 put the
    // handle at x = 114.5, y = 0.75 x 171.5 = 128.6.
    const QPointF handle(hsv.saturation * (r.width() - 1), (1 - hsv.value) * (r.height() - 1));
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(hsv_colour(hsv));
    p.drawEllipse(handle, 6, 6);
  }

 private:
  ColorPickerPopover& popover_;
};

// "color-hue": the hue strip, red at both ends.
class HueStrip : public DragArea {
 public:
  HueStrip(ColorPickerPopover& popover, QWidget* parent)
      : DragArea(
            "color-hue",
            [this](QPointF p) {
              Hsv now = popover_.hsv();
              now.hue = hue_pick(static_cast<float>(p.x()), static_cast<float>(width()));
              popover_.set_hsv(now);
            },
            parent),
        popover_(popover) {
    setFixedSize(kHueWidth, kHueHeight);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    QLinearGradient hues(r.topLeft(), r.topRight());
    // Stops 60 degrees apart are enough: between neighbours only one RGB channel changes, so the
    // gradient's linear blend follows the hues. The stop at 360 wraps to red.
    for (int i = 0; i <= 6; ++i) hues.setColorAt(i / 6.0, hsv_colour(Hsv{i * 60.0f, 1, 1}));
    QPainterPath strip;
    strip.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(strip, hues);
    const float x = popover_.hsv().hue / 360.0f * static_cast<float>(r.width() - 1);
    p.setPen(QPen(Qt::white, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(x, r.center().y()), r.height() / 2, r.height() / 2);
  }

 private:
  ColorPickerPopover& popover_;
};

// "color-random": the round "shuffle" button.
class RoundIconButton : public QAbstractButton {
 public:
  RoundIconButton(const char* id, std::string_view icon_name, const char* tooltip, QWidget* parent)
      : QAbstractButton(parent), icon_(kestrova::icon(icon_name, 14)) {
    setObjectName(id);
    setToolTip(tooltip);
    setAccessibleName(tooltip);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(kRandomSize, kRandomSize);
    // Makes Qt repaint when the pointer enters or leaves, so the underMouse() test in paintEvent
    // shows at once.
    setAttribute(Qt::WA_Hover);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const KitTheme* t = current_kit_theme();
    const QColor fill =
        underMouse() ? (t ? t->hover : QColor(63, 63, 70)) : (t ? t->secondary : QColor(39, 39, 42));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(QRectF(rect()));
    const QRectF glyph((width() - 14) / 2.0, (height() - 14) / 2.0, 14, 14);
    paint_icon(p, glyph, icon_, t ? t->foreground : QColor(244, 244, 245));
  }

 private:
  Icon icon_;
};

}  // namespace

// Divides by the extent less one so that the last pixel reaches 1: at height 173, y = 43 gives 43
// / 172 = 0.25 and so value 0.75. An extent of 1 or less counts as position 0, which avoids a
// division by zero.
Hsv area_pick(float hue, float x, float y, float width, float height) {
  const auto unit = [](float v, float extent) {
    return extent > 1 ? std::clamp(v / (extent - 1), 0.0f, 1.0f) : 0.0f;
  };
  return Hsv{hue, unit(x, width), 1 - unit(y, height)};
}

// For the 190 px strip, x = 63 gives 63 / 189 of a turn, hue 120.
float hue_pick(float x, float width) {
  return width > 1 ? std::clamp(x / (width - 1), 0.0f, 1.0f) * 360.0f : 0.0f;
}

ColorPickerPopover::ColorPickerPopover(std::vector<std::string> swatches, ColorChange on_change,
                                       std::string_view current, WallClock clock, QWidget* parent,
                                       float swatch_opacity)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint),
      on_change_(std::move(on_change)),
      clock_(std::move(clock)),
      hsv_(rgb_to_hsv(current)) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName("color-picker-popover");
  setWindowTitle("Kestrova color picker");
  setFont(QFont(QStringLiteral("Geist")));
  setFixedWidth(kWidth);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(10);

  auto* grid_holder = new QWidget(this);
  grid_holder->setObjectName("color-swatches");
  auto* grid = new QGridLayout(grid_holder);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  int placed = 0;
  // The object name uses the index in the given list, the grid cell the count of tiles placed. If
  // the second of three swatches is no colour, the third is still "color-swatch-2" but sits in the
  // second column, leaving no gap.
  for (std::size_t i = 0; i < swatches.size(); ++i) {
    const std::optional<std::string> text = normalized_color_text(swatches[i]);
    if (!text) continue;  // not a colour
    // The opacity affects only the painted tile; a click uses the colour text itself.
    const QColor fill = at_opacity(qcolor(*text), swatch_opacity);
    auto* tile = swatch_tile(
        "color-swatch-" + std::to_string(i), kSwatchSize,
        [fill](QPainter& p, const QRectF& r) { p.fillRect(r, fill); }, false, *text,
        [this, text = *text] { set_hsv(rgb_to_hsv(text)); }, grid_holder);
    tile->setFocusPolicy(Qt::NoFocus);
    grid->addWidget(tile, placed / kSwatchColumns, placed % kSwatchColumns);
    ++placed;
  }
  // A hidden holder takes no room in the column, so a list without usable swatches leaves no gap
  // at the top.
  grid_holder->setVisible(placed > 0);
  column->addWidget(grid_holder);

  column->addWidget(new SaturationValueArea(*this, this), 0, Qt::AlignHCenter);

  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addWidget(new HueStrip(*this, this), 0, Qt::AlignVCenter);
  auto* random = new RoundIconButton("color-random", "shuffle", "Choose a random color", this);
  connect(random, &QAbstractButton::clicked, this, [this] { random_color(); });
  row->addWidget(random, 0, Qt::AlignVCenter);
  column->addLayout(row);

  // The field gets its first text before textChanged is connected, so building the popover reports
  // nothing to the owner.
  hex_ = new QLineEdit(QString::fromStdString(hsv_to_rgb(hsv_)), this);
  hex_->setObjectName("color-hex");
  hex_->setPlaceholderText("#000000");
  connect(hex_, &QLineEdit::textChanged, this, [this](const QString& text) { take_hex_text(text); });
  column->addWidget(hex_);
  // ColorControl::toggle reads the width and height to place the popover before showing it, so the
  // size must be settled here.
  adjustSize();
}

void ColorPickerPopover::set_hsv(Hsv hsv) {
  hsv_ = hsv;
  commit();
}

// hsv_ is already new when the owner's callback runs. A focused field keeps its text, since
// replacing "#FF0000" by "#ff0000" would move the cursor while the user types. Without the signal
// blocker, setText would return through take_hex_text, report the colour twice and replace hsv_ by
// its rounded form, in which a grey has lost its hue.
void ColorPickerPopover::commit() {
  KESTROVA_CHECK_UI_THREAD();
  const std::string hex = hsv_to_rgb(hsv_);
  if (!hex_->hasFocus() && hex_->text().toStdString() != hex) {
    const QSignalBlocker quiet(hex_);  // our own text is not the user's input
    hex_->setText(QString::fromStdString(hex));
  }
  if (on_change_) on_change_(hex);
  update();
  // The area and the hue strip draw from hsv_ but get no notice of a change, so the children are
  // asked to repaint here.
  for (QWidget* child : findChildren<QWidget*>()) child->update();
}

void ColorPickerPopover::random_color() {
  // The qualified name is needed because this member hides the free function of the same name.
  set_hsv(rgb_to_hsv(kestrova::random_color(clock_())));
}

void ColorPickerPopover::take_hex_text(const QString& text) {
  // An incomplete text ("#ab") changes nothing.
  if (!is_color_text(text.toStdString())) return;
  // is_color_text trims only its own copy, so the text is trimmed again for the parser. The owner
  // gets "#rrggbb" whatever accepted form was typed.
  set_hsv(rgb_to_hsv(text.trimmed().toStdString()));
}

void ColorPickerPopover::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const KitTheme* t = current_kit_theme();
  p.fillRect(rect(), t ? t->popover : QColor(24, 24, 27));
  p.setPen(QPen(border_colour(), 1));
  p.setBrush(Qt::NoBrush);
  // The half-pixel inset centres the 1 px pen on the outermost pixels instead of letting it
  // straddle the window's edge.
  p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void ColorPickerPopover::mousePressEvent(QMouseEvent* event) {
  // A pop-up also receives presses outside itself. The attribute has to be set before the base
  // class closes the window, because Qt then decides whether to pass the press on to the widget
  // below.
  if (!rect().contains(event->position().toPoint()) && trigger_ &&
      trigger_->rect().contains(trigger_->mapFromGlobal(event->globalPosition().toPoint()))) {
    setAttribute(Qt::WA_NoMouseReplay);
  }
  QWidget::mousePressEvent(event);  // a press outside closes the pop-up
}

// ---- the control ----

ColorControl::ColorControl(std::string_view owner_id, std::string color, float size, float opacity,
                           std::vector<std::string> swatches, ColorChange on_change, QWidget* parent)
    : QAbstractButton(parent),
      color_(std::move(color)),
      size_(size),
      opacity_(std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f)),
      swatches_(std::move(swatches)),
      on_change_(std::move(on_change)) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName(QString::fromUtf8(owner_id.data(), static_cast<qsizetype>(owner_id.size())) +
                "-color-control");
  setToolTip("Choose color");
  setAccessibleName("Choose color");
  chevron_ = disclosure_chevron(false, this);
  setFixedSize(sizeHint());
  // Needs the fixed size set above, since the vertical centring reads height(). The swatch is
  // drawn from x = 4, so the chevron starts about 4 px to its right.
  chevron_->move(static_cast<int>(std::ceil(size_)) + 8, (height() - chevron_->height()) / 2);
  connect(this, &QAbstractButton::clicked, this, [this] { toggle(); });
}

// The popover goes first: closing it redraws the chevron, a child of ours.
ColorControl::~ColorControl() {
  delete popover_.data();
}

// An open popover is not touched, so an owner may call this from its change callback without
// starting a loop.
void ColorControl::set_color(std::string color) {
  color_ = std::move(color);
  update();
}

// A swatch of 16 gives 16 + 30 = 46 by 16 + 8 = 24.
QSize ColorControl::sizeHint() const {
  const int swatch = static_cast<int>(std::ceil(size_));
  return QSize(swatch + 8 + 14 + 8, std::max(swatch, 14) + 8);
}

void ColorControl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || is_open()) {
    const KitTheme* t = current_kit_theme();
    p.setPen(Qt::NoPen);
    p.setBrush(t ? t->hover : QColor(63, 63, 70));
    p.drawRoundedRect(QRectF(rect()), 6, 6);
  }
  const QRectF swatch(4, (height() - size_) / 2.0, size_, size_);
  p.setPen(QPen(border_colour(), 1));
  p.setBrush(at_opacity(qcolor(color_), opacity_));
  p.drawRoundedRect(swatch, 4, 4);
}

void ColorControl::toggle() {
  if (popover_) {
    popover_->close();
    return;
  }
  // The swatches and callbacks are copied, not moved, because each opening builds a new popover
  // from them.
  auto* popover = new ColorPickerPopover(swatches_, on_change_, color_, clock_, this, opacity_);
  popover->setAttribute(Qt::WA_DeleteOnClose);
  popover->set_trigger(this);
  popover_ = popover;
  // Closing destroys the popover through WA_DeleteOnClose, so this one connection resets the
  // chevron however it was closed. Qt clears QPointers before it emits destroyed, so is_open() is
  // already false here.
  connect(popover, &QObject::destroyed, this, [this] {
    chevron_->set_open(false);
    update();
  });
  // Below the control, kept on its screen.
  QPoint at = mapToGlobal(QPoint(0, height() + 4));
  if (QScreen* screen = this->screen()) {
    const QRect area = screen->availableGeometry();
    // QRect::bottom() is the last row inside, hence the + 1. With a screen ending at 1040, a
    // control at y = 1000 of height 24 and a popover of 300, below would end at 1328, so it goes
    // above, at 1000 - 4 - 300 = 696.
    if (at.y() + popover->height() > area.bottom() + 1)
      at.setY(mapToGlobal(QPoint(0, -4)).y() - popover->height());
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp does
    // not allow; a popover larger than the screen starts at its left or top edge.
    at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - popover->width())));
    at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - popover->height())));
  }
  popover->move(at);
  chevron_->set_open(true);
  popover->show();
  // If showing the window left the hex field focused, commit would take it as being typed in and
  // stop updating its text.
  popover->hex_field().clearFocus();
}

ColorControl* color_control(std::string_view owner_id, std::string color, float size, float opacity,
                            std::vector<std::string> swatches, ColorChange on_change, QWidget* parent) {
  return new ColorControl(owner_id, std::move(color), size, opacity, std::move(swatches),
                          std::move(on_change), parent);
}

}  // namespace kestrova
