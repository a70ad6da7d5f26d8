/*
 * Draws and assembles the small widgets the windows are built from: buttons, icons, spinners,
 * scrollbars, tooltips, empty states and swatches. Some take a theme from their caller and fix its
 * colours when built; others read the installed theme while painting and fall back to fixed
 * colours when there is none. Hover runs from an event filter into a named state object under the
 * window, which then requests a repaint that reads the state back. Animated widgets derive their
 * angle from elapsed time in the paint handler and ask for the next frame there, so no timer has
 * to be stopped.
 */
#include "app/ui/primitives.h"

#include <algorithm>
#include <cmath>

#include <QAbstractScrollArea>
#include <QCursor>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

#include "app/ui/easing.h"
#include "app/ui/window_chrome.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

QString qs(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// The element state: a child object of the window, so it lives exactly as long as the window.
class HoverFadeCell : public QObject {
 public:
  HoverFadeCell(const QString& name, QObject* parent) : QObject(parent) { setObjectName(name); }
  HoverFade state;
};

// Turns enter and leave events into the hover state of the element. It is a child of the element
// and goes with it, while the window is held weakly in case it is gone first. The state is looked
// up by the element's object name at the time of the event, so changing that name switches to
// another state.
class HoverTracker : public QObject {
 public:
  HoverTracker(QWidget& element, QWidget& window) : QObject(&element), window_(&window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    const bool enter = event->type() == QEvent::Enter;
    if ((enter || event->type() == QEvent::Leave) && window_) {
      auto* element = static_cast<QWidget*>(watched);
      const HoverFadeHandle h = hover_fade(element->objectName().toStdString(), *window_);
      set_hover(*h.state, enter, *element);
    }
    // The event is only observed; the element still receives it.
    return false;
  }

 private:
  QPointer<QWidget> window_;
};

// Null when no theme is installed or the theme has no such style, so callers need a fallback. The
// pointer leads into the theme's own table, so use it at once and do not keep it.
const StyleRecord* button_style(const char* name) {
  const KitTheme* t = current_kit_theme();
  if (!t) return nullptr;
  auto it = t->buttons.find(name);
  return it == t->buttons.end() ? nullptr : &it->second;
}

QColor text_colour() {
  const KitTheme* t = current_kit_theme();
  return t ? t->foreground : QColor(240, 240, 240);
}

constexpr float kButtonIcon = 16;
constexpr float kButtonGap = 6;

}  // namespace

// Finds the element's state under the window, or makes it on first use, so repeated calls with one
// id share the same state. The lookup covers direct children alone, which keeps a nested widget's
// state of the same name apart. The returned pointer belongs to the window and must not outlive
// it.
HoverFadeHandle hover_fade(std::string_view element_id, QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  const QString name = qs(element_id) + "-hover";
  auto* cell = window.findChild<HoverFadeCell*>(name, Qt::FindDirectChildrenOnly);
  if (!cell) cell = new HoverFadeCell(name, &window);
  // The handle's second value also asks where the pointer really is, so a hovered flag left set
  // does not count once the window is hidden or the pointer is outside it.
  const bool inside = window.isVisible() && window.rect().contains(window.mapFromGlobal(QCursor::pos()));
  return {&cell->state, cell->state.hovered && inside};
}

// Returns whether the state changed; an equal value causes no repaint. was_hovered latches: after
// entering and leaving, hovered is false again but was_hovered stays true.
bool set_hover(HoverFade& fade, bool hovered, QWidget& owner) {
  KESTROVA_CHECK_UI_THREAD();
  if (fade.hovered == hovered) return false;
  fade.hovered = hovered;
  fade.was_hovered = fade.was_hovered || hovered;
  owner.update();
  return true;
}

void track_hover(QWidget& element, QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  // Makes Qt repaint the element on enter and leave as well as deliver hover events.
  element.setAttribute(Qt::WA_Hover);
  element.installEventFilter(new HoverTracker(element, window));
}

// Exact, case-sensitive match. The result is an owned copy, so it may outlive both the list and
// the text.
std::optional<std::string> find_in_string_list(std::span<const std::string_view> list,
                                               std::string_view text) {
  if (std::find(list.begin(), list.end(), text) == list.end()) return std::nullopt;
  return std::string(text);
}

StyleRecord editor_toolbar_group_style(const KitTheme& theme) {
  StyleRecord s;
  s.background = theme.secondary;
  s.height_px = 18;
  return s;
}

// Only the middle measure is kept from going below zero: (5, -3, -2) becomes (5, 0, -2).
VideoBadgeOptions video_badge_options(std::string label, float first, float second, float third) {
  VideoBadgeOptions o;
  o.label = std::move(label);
  o.measures = {first, std::max(second, 0.0f), third};
  return o;
}

// ---- buttons ----

KitButton::KitButton(std::string_view element_id, std::string_view label,
                     std::optional<std::string_view> icon_name, QWidget* parent)
    : QAbstractButton(parent), icon_(icon_name ? kestrova::icon(*icon_name, kButtonIcon) : Icon{}) {
  // The icon lookup above names its namespace because inside this class a plain icon would mean
  // QAbstractButton::icon().
  KESTROVA_CHECK_UI_THREAD();
  setObjectName(qs(element_id));
  setText(qs(label));
  setCursor(Qt::PointingHandCursor);
  // The button is both element and window here, so its hover state is its own child and is shared
  // with no other button, even one with the same id.
  track_hover(*this, *this);
}

// Text plus padding, with room for the icon and its gap when there is one. Without a theme, a 50
// px text 17 px high with an icon asks for 50 + 20 + 22 = 92 by 17 + 12 = 29. The sums must match
// those in paintEvent, or the content no longer fits.
QSize KitButton::sizeHint() const {
  const StyleRecord* s = button_style("overlay");
  const float px = s ? s->padding_x_px : 10, py = s ? s->padding_y_px : 6;
  const QFontMetrics fm(font());
  float w = fm.horizontalAdvance(text()) + 2 * px;
  if (icon_.size > 0) w += kButtonIcon + kButtonGap;
  const float h = std::max<float>(fm.height(), icon_.size) + 2 * py;
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h)));
}

void KitButton::paintEvent(QPaintEvent*) {
  const StyleRecord* s = button_style("overlay");
  const bool hovered = hover_fade(objectName().toStdString(), *this).state->hovered;
  // Pressed wins over hovered, which wins over the resting colour.
  QColor fill = s ? (isDown()  ? s->active_background
                     : hovered ? s->hover_background
                               : s->background)
                  : QColor(40, 40, 40);
  const QColor ink = s ? s->foreground : QColor(240, 240, 240);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const float radius = s ? s->corner_radius_px : 8;
  // A fully transparent border means no pen at all.
  p.setPen(s && s->border.alpha() ? QPen(s->border, 1) : Qt::NoPen);
  p.setBrush(fill);
  // A 1 px pen is centred on its path, so the half-pixel inset keeps the whole outline inside the
  // widget and on whole pixels.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  const QFontMetrics fm(font());
  float content = fm.horizontalAdvance(text());
  if (icon_.size > 0) content += kButtonIcon + kButtonGap;
  // Icon, gap and text are centred as one block: a 72 px content in a 92 px button starts at 10.
  float x = (width() - content) / 2;
  if (icon_.size > 0) {
    paint_icon(p, QRectF(x, (height() - kButtonIcon) / 2, kButtonIcon, kButtonIcon), icon_, ink);
    x += kButtonIcon + kButtonGap;
  }
  p.setPen(ink);
  p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

KitButton* labeled_button(std::string_view element_id, std::string_view label, QWidget* parent) {
  return new KitButton(element_id, label, std::nullopt, parent);
}

KitButton* icon_label_button(std::string_view element_id, std::string_view icon_name, std::string_view label,
                             QWidget* parent) {
  return new KitButton(element_id, label, icon_name, parent);
}

IconWithPadding::IconWithPadding(std::string_view icon_name, float size, float padding,
                                 std::optional<std::string> label, LabelSide side, QWidget* parent)
    : QWidget(parent),
      icon_(icon(icon_name, size)),
      padding_(padding),
      label_(label ? QString::fromStdString(*label) : QString()),
      side_(side) {
  KESTROVA_CHECK_UI_THREAD();
  // Fixed in both directions, so layouts give the widget exactly its sizeHint.
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The padding surrounds the icon and also serves as the gap to the label. A 16 px icon with
// padding 4 makes a 24 px box; a label 40 px wide and 17 px high brings the hint to 64 by 24.
QSize IconWithPadding::sizeHint() const {
  const float box = icon_.size + 2 * padding_;
  const int label_width = label_.isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(label_);
  const int label_height = label_.isEmpty() ? 0 : QFontMetrics(font()).height();
  return QSize(static_cast<int>(std::ceil(box)) + label_width,
               std::max(static_cast<int>(std::ceil(box)), label_height));
}

void IconWithPadding::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const float box = icon_.size + 2 * padding_;
  const int label_width = label_.isEmpty() ? 0 : QFontMetrics(font()).horizontalAdvance(label_);
  // A label placed before the icon shifts the icon box right by the label's width; otherwise the
  // box starts at 0 and the label follows it.
  const float icon_left = side_ == LabelSide::Before ? label_width : 0;
  const float top = (height() - box) / 2;
  paint_icon(p, QRectF(icon_left + padding_, top + padding_, icon_.size, icon_.size), icon_, text_colour());
  if (label_.isEmpty()) return;
  p.setPen(text_colour());
  const float label_left = side_ == LabelSide::Before ? 0 : box;
  p.drawText(QRectF(label_left, 0, label_width, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
}

// ---- loader ----

float loader_rotation(std::chrono::nanoseconds elapsed) {
  // One turn a second, as a fraction of a turn: 2.25 s leaves 250,000,000 ns and gives 0.25. The
  // remainder is taken in integers first, since a float of the full count would lose precision as
  // the loader keeps running.
  constexpr std::int64_t kTurn = 1'000'000'000;
  return static_cast<float>(elapsed.count() % kTurn) / static_cast<float>(kTurn);
}

Loader::Loader(std::string_view element_id, float size, QWidget* parent) : QWidget(parent), size_(size) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName(qs(element_id));
  // Rounded up so that a fractional size is not cut off at the right and bottom.
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  clock_.start();
}

void Loader::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  Icon glyph = icon("loader2", size_);
  glyph.rotation = loader_rotation(std::chrono::nanoseconds(clock_.nsecsElapsed()));
  paint_icon(p, QRectF(0, 0, size_, size_), glyph, text_colour());
  // The next frame is asked for while painting, so a hidden loader costs nothing.
  request_animation_frame(*this);
}

Loader* loader(std::string_view element_id, float size, QWidget* parent) {
  return new Loader(element_id, size, parent);
}

// ---- scrollbar ----

namespace {

// Grey of lightness 0.392 is 100 of 255.
QString thin_bar_style(bool vertical) {
  // Fills one template for both directions. The bar is 8 px across and the handle keeps a 2 px
  // margin on each side, which leaves 4 px, so the 2 px radius gives it round ends. The last two
  // rules remove the arrow buttons and the page areas' background.
  const QString axis = vertical ? "vertical" : "horizontal";
  const QString across = vertical ? "width" : "height";
  const QString along = vertical ? "min-height" : "min-width";
  return QString(
             "QScrollBar:%1{%2:8px;background:transparent;border:none;margin:0;}"
             "QScrollBar::handle:%1{margin:2px;border-radius:2px;%3:16px;background:rgba(100,100,100,50%);}"
             "QScrollBar::handle:%1:hover{background:rgba(100,100,100,70%);}"
             "QScrollBar::add-line:%1,QScrollBar::sub-line:%1{width:0;height:0;border:none;background:none;}"
             "QScrollBar::add-page:%1,QScrollBar::sub-page:%1{background:none;}")
      .arg(axis, across, along);
}

}  // namespace

QScrollArea* scroll_body(std::string_view element_id, std::string_view scrollbar_id, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* body = new QScrollArea(parent);
  body->setObjectName(qs(element_id));
  // The content is resized with the viewport, so it takes the available width; with the horizontal
  // bar off, anything wider could not be reached by a bar.
  body->setWidgetResizable(true);
  body->setFrameShape(QFrame::NoFrame);
  body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  body->viewport()->setAutoFillBackground(false);
  (void)scrollbar(scrollbar_id, *body);
  return body;
}

// Swaps the content and keeps the scroll position. The area takes ownership of the new content,
// which must not be null.
void replace_scroll_content(QScrollArea& body, QWidget* content) {
  KESTROVA_CHECK_UI_THREAD();
  // Read before the swap, because taking the old widget out can reset the bar.
  const int scroll = body.verticalScrollBar()->value();
  if (QWidget* old = body.takeWidget()) {
    old->hide();
    // Deletion waits for the event loop, so the swap can be started from a handler of the old
    // content; hiding it takes it off the screen meanwhile.
    old->deleteLater();
  }
  body.setWidget(content);
  // Must follow setWidget, which turns the background fill on.
  content->setAutoFillBackground(false);
  // The bar limits the value to its current range, so a position beyond the end of shorter content
  // stops at that end.
  body.verticalScrollBar()->setValue(scroll);
}

// Replaces the area's own bars with thin ones. The area takes ownership and deletes the bars it
// had, so earlier pointers to those are invalid afterwards. Just the vertical bar is returned; the
// horizontal one can be found by its id with "-horizontal" appended.
QScrollBar* scrollbar(std::string_view element_id, QAbstractScrollArea& area, ScrollAxes axes) {
  KESTROVA_CHECK_UI_THREAD();
  auto* bar = new QScrollBar(Qt::Vertical);
  bar->setObjectName(qs(element_id));
  bar->setStyleSheet(thin_bar_style(true));
  area.setVerticalScrollBar(bar);
  if (axes == ScrollAxes::Both) {
    auto* across = new QScrollBar(Qt::Horizontal);
    across->setObjectName(qs(element_id) + "-horizontal");
    across->setStyleSheet(thin_bar_style(false));
    area.setHorizontalScrollBar(across);
  }
  return bar;
}

// A bar on its own, attached to no scroll area: the caller sets its range and reacts to its value.
QScrollBar* scrollbar(std::string_view element_id, Qt::Orientation orientation, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* bar = new QScrollBar(orientation, parent);
  bar->setObjectName(qs(element_id));
  bar->setStyleSheet(thin_bar_style(orientation == Qt::Vertical));
  return bar;
}

// ---- disclosure chevron ----

// Ease-out: fast at first, settling at the end.
constexpr CubicBezier kChevronEase{0, 0, 0.2f, 1};

// The angle is a fraction of a turn: opening eases from 0 to 0.5, which points the chevron up.
// Closing is not animated and returns to 0 at once.
float chevron_rotation(bool open, std::chrono::nanoseconds since_opened) {
  if (!open) return 0;
  const double t =
      static_cast<double>(since_opened.count()) / std::chrono::nanoseconds(kChevronOpenDuration).count();
  return 0.5f * cubic_bezier_ease(static_cast<float>(t), kChevronEase);
}

DisclosureChevron::DisclosureChevron(bool open, QWidget* parent) : QWidget(parent) {
  KESTROVA_CHECK_UI_THREAD();
  setFixedSize(14, 14);
  set_open(open);
}

void DisclosureChevron::set_open(bool open) {
  // The clock starts only on the change from closed to open, so setting an open chevron open again
  // does not replay the turn.
  if (open && !open_) since_opened_.start();
  open_ = open;
  update();
}

void DisclosureChevron::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The clock is read only while open, as it may never have been started before that.
  const auto since = std::chrono::nanoseconds(open_ ? since_opened_.nsecsElapsed() : 0);
  Icon glyph = icon("chevron-down", 14);
  glyph.rotation = chevron_rotation(open_, since);
  paint_icon(p, QRectF(0, 0, 14, 14), glyph, text_colour());
  // Frames are requested until the duration has passed; the first paint after that draws the end
  // position and asks for no more.
  if (open_ && since < kChevronOpenDuration) request_animation_frame(*this);
}

DisclosureChevron* disclosure_chevron(bool open, QWidget* parent) {
  return new DisclosureChevron(open, parent);
}

// ---- chip, divider, tooltip ----

namespace {

class ColorChip : public QWidget {
 public:
  ColorChip(QColor color, ChipShape shape, QWidget* parent) : QWidget(parent), color_(color), shape_(shape) {
    setFixedSize(14, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color_);
    // Half of the 14 px side makes a circle; the other shape is a square with slightly softened
    // corners.
    const qreal radius = shape_ == ChipShape::Round ? 7 : 1;
    p.drawRoundedRect(QRectF(0, 0, 14, 14), radius, radius);
  }

 private:
  QColor color_;
  ChipShape shape_;
};

class ToolbarDivider : public QWidget {
 public:
  ToolbarDivider(QColor color, QWidget* parent) : QWidget(parent), color_(color) { setFixedSize(5, 20); }

 protected:
  // A 1 px line in a 5 px widget, leaving 2 px free on both sides.
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRectF(2, 0, 1, 20), color_); }

 private:
  QColor color_;
};

}  // namespace

QWidget* color_chip(const QColor& color, ChipShape shape, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  return new ColorChip(color, shape, parent);
}

QWidget* toolbar_divider(const KitTheme& theme, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  QColor line = theme.border;
  // Scales the border's own alpha, so a border at 0.5 gives a line at 0.35. The theme itself is
  // not touched, as line is a copy.
  line.setAlphaF(line.alphaF() * 0.7f);
  return new ToolbarDivider(line, parent);
}

QLabel* tooltip_bubble(std::string_view text, const KitTheme& theme, TooltipFill fill, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* label = new QLabel(qs(text), parent);
  label->setObjectName("tooltip");
  label->setWordWrap(true);
  label->setMaximumWidth(500);
  const QColor background = fill == TooltipFill::Popover ? theme.popover : theme.card;
  const QColor ink = fill == TooltipFill::Popover ? theme.popover_foreground : theme.card_foreground;
  // The colours are written with their alpha, which the short "#rrggbb" form would drop. They are
  // fixed in the style sheet here, so a label already made does not follow a later theme change.
  label->setStyleSheet(QString("QLabel{background:%1;color:%2;border:1px solid %3;border-radius:6px;"
                               "padding:4px 8px;}")
                           .arg(background.name(QColor::HexArgb), ink.name(QColor::HexArgb),
                                theme.border.name(QColor::HexArgb)));
  return label;
}

// Breaks the text into lines of at most `width` and keeps the first `max_lines`, ending the last
// one in an ellipsis if more followed. The lines are joined with newlines, so the result suits a
// label that does not wrap by itself.
QString clamp_text_lines(const QString& text, const QFont& font, qreal width, int max_lines) {
  const QFontMetricsF metrics(font);
  // No line can hold anything useful here. Refusing a line count of 0 also guarantees that a cut
  // text has a last line to shorten below.
  if (max_lines <= 0 || width < metrics.averageCharWidth()) return {};
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  QStringList lines;
  bool cut = false;
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width has to be set before the line's start and length are read, as it decides where the
    // line breaks.
    line.setLineWidth(width);
    // Checked once a further line exists: with a limit of 2, a text of exactly two lines is left
    // whole, and the third line sets the cut.
    if (lines.size() == max_lines) {
      cut = true;
      break;
    }
    lines.push_back(text.mid(line.textStart(), line.textLength()).trimmed());
  }
  layout.endLayout();
  if (cut) {
    // The ellipsis takes the room of the last characters that would still have fitted.
    QString& last = lines.back();
    const QString ellipsis = QStringLiteral("\u2026");
    while (!last.isEmpty() && metrics.horizontalAdvance(last + ellipsis) > width) last.chop(1);
    // Trimmed again because shortening may end on a space: "foo bar" cut to "foo " becomes "foo…".
    // If nothing else fits, the ellipsis stands alone.
    last = last.trimmed() + ellipsis;
  }
  return lines.join('\n');
}

namespace {

QLabel* clamped_tooltip(std::string_view text, float max_width, int max_lines, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* label = new QLabel(parent);
  label->setObjectName("tooltip");
  label->setMaximumWidth(static_cast<int>(max_width));
  // The lines are cut here, so the label never wraps or grows past them.
  label->setWordWrap(false);
  // Measured with the font the label has now; giving it another font later would not cut the text
  // again.
  label->setText(clamp_text_lines(qs(text), label->font(), max_width, max_lines));
  // Markup in the text shows literally instead of being interpreted.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// The "image-off" glyph at a fixed size.
class IconBox : public QWidget {
 public:
  IconBox(Icon glyph, QColor color, QWidget* parent) : QWidget(parent), glyph_(glyph), color_(color) {
    const int side = static_cast<int>(std::ceil(glyph_.size));
    setFixedSize(side, side);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paint_icon(p, QRectF(0, 0, glyph_.size, glyph_.size), glyph_, color_);
  }

 private:
  Icon glyph_;
  QColor color_;
};

// The pixel size is truncated to whole pixels, so 12.7 gives 12. The text is centred and wraps
// within the width the layout gives it.
QLabel* sized_text(std::string_view text, float pixel_size, const QColor& color, QWidget* parent) {
  auto* label = new QLabel(qs(text), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  QFont font = label->font();
  font.setPixelSize(static_cast<int>(pixel_size));
  label->setFont(font);
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, color);
  label->setPalette(palette);
  return label;
}

}  // namespace

QLabel* text_label(const QString& text, int pixels, const QColor& color, int weight, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  QFont font("Geist");
  font.setPixelSize(pixels);
  // The number is used directly as Qt's weight, on the scale where 400 is normal, 500 medium and
  // 700 bold.
  font.setWeight(static_cast<QFont::Weight>(weight));
  label->setFont(font);
  QPalette colors = label->palette();
  colors.setColor(QPalette::WindowText, color);
  label->setPalette(colors);
  label->setTextInteractionFlags(Qt::NoTextInteraction);
  return label;
}

QLabel* clamped_tooltip_text(std::string_view text, float max_width, QWidget* parent) {
  return clamped_tooltip(text, max_width, 2, parent);
}

QLabel* clamped_tooltip_text_180(std::string_view text, QWidget* parent) {
  return clamped_tooltip(text, 180, 3, parent);
}

// ---- empty state ----

QWidget* empty_state_box(const KitTheme& theme, float icon_size, std::string_view message,
                         std::optional<std::string_view> hint, QWidget* parent) {
  KESTROVA_CHECK_UI_THREAD();
  auto* box = new QWidget(parent);
  box->setObjectName("empty-state");
  box->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // This stretch and the equal one at the end share the spare height, which keeps the icon and
  // texts in the vertical middle.
  column->addStretch(1);
  auto* glyph = new IconBox(icon("image-off", icon_size), theme.muted_foreground, box);
  glyph->setObjectName("empty-state-icon");
  column->addWidget(glyph, 0, Qt::AlignHCenter);
  QLabel* text = sized_text(message, 14, theme.muted_foreground, box);
  text->setObjectName("empty-state-message");
  column->addWidget(text);
  if (hint) {
    QLabel* small = sized_text(*hint, 12, theme.muted_foreground, box);
    small->setObjectName("empty-state-hint");
    column->addWidget(small);
  }
  column->addStretch(1);
  return box;
}

// ---- swatch tiles ----

std::string swatch_hover_text(std::string_view label, bool selected) {
  // An empty label still gives a name: selected, it reads "Background (selected)".
  std::string text = label.empty() ? "Background" : std::string(label);
  if (selected) text += " (selected)";
  return text;
}

// Whether a callback is given decides the kind of tile. With one, the tile is a real button with
// an accessible name and a hand cursor; without one it takes neither focus nor mouse events, so
// clicks reach whatever lies beneath. clickable_ is set before the callback is moved into the
// connection.
SwatchTile::SwatchTile(std::string_view element_id, float size, SwatchPaint paint, bool selected,
                       std::string label, std::function<void()> on_click, QWidget* parent)
    : QAbstractButton(parent),
      size_(size),
      paint_(std::move(paint)),
      selected_(selected),
      clickable_(static_cast<bool>(on_click)) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName(qs(element_id));
  const int side = static_cast<int>(std::ceil(size));
  setFixedSize(side, side);
  if (clickable_) {
    // Accessibility gets the name with the selection state, while the tooltip set below carries
    // the plain label.
    setAccessibleName(QString::fromStdString(swatch_hover_text(label, selected)));
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [cb = std::move(on_click)] { cb(); });
  } else {
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  if (!label.empty()) setToolTip(QString::fromStdString(label));
}

QSize SwatchTile::sizeHint() const {
  return size();
}

void SwatchTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(0, 0, size_, size_);
  const KitTheme* t = current_kit_theme();
  // Two nested rounded rectangles in one path: the default odd-even fill leaves the inner one
  // empty, so only a 2 px ring is painted.
  if (selected_) {
    QPainterPath ring;
    ring.addRoundedRect(outer, 6, 6);
    ring.addRoundedRect(outer.adjusted(2, 2, -2, -2), 4, 4);
    p.fillPath(ring, t ? t->selection : QColor(59, 130, 246));
  }
  // Inset by the ring's width whether or not the tile is selected, so selecting it does not move
  // or resize the swatch. A 40 px tile always paints 36 px.
  const QRectF inner = outer.adjusted(2, 2, -2, -2);
  QPainterPath clip;
  clip.addRoundedRect(inner, 4, 4);
  // The painter callback may fill its whole rectangle; the clip rounds the corners for it.
  p.setClipPath(clip);
  if (paint_) paint_(p, inner);
}

SwatchTile* swatch_tile(std::string_view element_id, float size, SwatchPaint paint, bool selected,
                        std::string label, std::function<void()> on_click, QWidget* parent) {
  return new SwatchTile(element_id, size, std::move(paint), selected, std::move(label), std::move(on_click),
                        parent);
}

SwatchTile* swatch_tile_custom(std::string_view element_id, SwatchPaint background, bool selected,
                               std::string label, std::function<void()> on_click, QWidget* parent) {
  return swatch_tile(element_id, kCustomSwatchSize, std::move(background), selected, std::move(label),
                     std::move(on_click), parent);
}

SwatchTile* swatch_tile_loading(std::string_view element_id, float size, QWidget* parent,
                                std::function<void()> on_click) {
  const KitTheme* t = current_kit_theme();
  // Captured by value in the paint callback below, so the tile keeps this colour when the theme
  // changes.
  const QColor surface = t ? t->secondary : QColor(45, 45, 45);
  auto* tile = swatch_tile(
      element_id, size, [surface](QPainter& p, const QRectF& r) { p.fillRect(r, surface); }, false, {},
      std::move(on_click), parent);
  auto* spinner = loader(std::string(element_id) + "-spinner", 16, tile);
  // Centred by hand, as the tile has no layout. Both sizes are fixed in the constructors, so they
  // are already right here: a 40 px tile puts the 16 px spinner at 12.
  spinner->move((tile->width() - spinner->width()) / 2, (tile->height() - spinner->height()) / 2);
  return tile;
}

}  // namespace kestrova
