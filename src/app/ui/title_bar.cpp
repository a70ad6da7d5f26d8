/*
 * Draws a window's caption strip and turns pointer input on it into window actions. The strip is a
 * row with a stretching drag area and three buttons at the right end; each button paints its own
 * glyph from an SVG path and acts on its top-level window when the left button is released. The
 * strip filters events of two objects: the drag area, for moving the window and toggling
 * maximized, and the window itself, for keeping the maximize glyph in step with its state. Colours
 * are copied from the kit theme at construction, so a theme change shows only after `recolor`.
 */
#include "app/ui/title_bar.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QSvgRenderer>
#include <QWindow>

#include <fmt/format.h>

#include "app/theme/theme_kit.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

struct GlyphDef {
  std::string_view id;
  std::string_view path;
};

// Indexed by the numeric value of `CaptionGlyph`, so the order here must match the enumerators.
// Paths are in a 10 x 10 view box; the half-unit coordinates keep most strokes inside its edges.
constexpr GlyphDef kGlyphs[] = {
    {"kestrova-caption:min", "M0 5 L10 5"},
    {"kestrova-caption:max", "M0.5 0.5 L9.5 0.5 L9.5 9.5 L0.5 9.5 Z"},
    {"kestrova-caption:restore", "M2.5 0.5 L9.5 0.5 L9.5 7.5 M0.5 2.5 L7.5 2.5 L7.5 9.5 L0.5 9.5 Z"},
    {"kestrova-caption:close", "M0.5 0.5 L9.5 9.5 M9.5 0.5 L0.5 9.5"},
};

QColor theme_foreground() {
  const KitTheme* theme = current_kit_theme();
  return theme ? theme->foreground : QColor(Qt::white);
}

QColor theme_hover() {
  const KitTheme* theme = current_kit_theme();
  // The fallback is white at alpha 26 of 255, about 10 %, so the strip shows through.
  return theme ? theme->hover : QColor(255, 255, 255, 26);
}

}  // namespace

std::string_view caption_glyph_id(CaptionGlyph glyph) {
  return kGlyphs[static_cast<std::size_t>(glyph)].id;
}

std::string_view caption_glyph_path(CaptionGlyph glyph) {
  return kGlyphs[static_cast<std::size_t>(glyph)].path;
}

// Renders the path in white and then recolours it, so one SVG template serves every colour. The
// stroke scales with the image: at `size` 20 the 1.25 unit stroke is 2.5 px wide.
QImage caption_glyph_image(CaptionGlyph glyph, const QColor& color, int size) {
  const std::string svg =
      fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10" fill="none" stroke="white" )"
                  R"(stroke-width="1.25"><path d="{}"/></svg>)",
                  caption_glyph_path(glyph));
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has uninitialised pixels, and the tint below depends on alpha being 0 wherever no
  // stroke was drawn.
  image.fill(Qt::transparent);
  QSvgRenderer renderer(QByteArray::fromStdString(svg));
  QPainter painter(&image);
  renderer.render(&painter);
  // Tint: keep the white rendering's coverage, take the colour.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  // A pixel the stroke half covers ends up as `color` at half its alpha, which keeps the edges
  // smooth.
  painter.fillRect(image.rect(), color);
  return image;
}

const QColor& close_hover_color() {
  static const QColor color("#c42b1c");
  return color;
}

WindowControlButton::WindowControlButton(std::string id, CaptionArea area, CaptionGlyph glyph,
                                         QColor glyph_color, QColor hover_background,
                                         std::optional<QColor> hover_glyph_color, QWidget* parent)
    : QWidget(parent),
      area_(area),
      glyph_(glyph),
      glyph_color_(glyph_color),
      hover_background_(hover_background),
      hover_glyph_color_(hover_glyph_color) {
  setObjectName(QString::fromStdString(id));
  setFixedWidth(kWindowControlWidth);
  setAttribute(Qt::WA_Hover);
}

// Returning early on an unchanged glyph avoids a repaint for window state changes that don't
// affect it.
void WindowControlButton::set_glyph(CaptionGlyph glyph) {
  if (glyph_ == glyph) return;
  glyph_ = glyph;
  update();
}

// The hover glyph colour is not replaced here; it stays as given at construction.
void WindowControlButton::set_colors(QColor glyph_color, QColor hover_background) {
  glyph_color_ = glyph_color;
  hover_background_ = hover_background;
  update();
}

QColor WindowControlButton::current_background() const {
  return hovered_ ? hover_background_ : QColor(Qt::transparent);
}

// Without a hover glyph colour the normal one is used in both states.
QColor WindowControlButton::current_glyph_color() const {
  return hovered_ && hover_glyph_color_ ? *hover_glyph_color_ : glyph_color_;
}

void WindowControlButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), current_background());
  // The glyph is rendered in device pixels and then tagged with the ratio, so it stays sharp and
  // still covers 10 logical px: at a ratio of 1.5 the image is 15 px square.
  const qreal scale = devicePixelRatioF();
  QImage glyph =
      caption_glyph_image(glyph_, current_glyph_color(), static_cast<int>(std::lround(10 * scale)));
  glyph.setDevicePixelRatio(scale);
  painter.drawImage(QPointF((width() - 10) / 2.0, (height() - 10) / 2.0), glyph);
}

void WindowControlButton::enterEvent(QEnterEvent*) {
  hovered_ = true;
  update();
}

void WindowControlButton::leaveEvent(QEvent*) {
  hovered_ = false;
  update();
}

void WindowControlButton::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the button does nothing, so a press can be abandoned by dragging off it.
  if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) return;
  QWidget* window = this->window();
  switch (area_) {
    case CaptionArea::Minimize:
      window->showMinimized();
      break;
    case CaptionArea::Maximize:
      window->isMaximized() ? window->showNormal() : window->showMaximized();
      break;
    case CaptionArea::Close:
      // Goes through the window's close event, which may still refuse.
      window->close();
      break;
  }
}

TitleBar::TitleBar(const std::string& id, QColor background, QWidget* window)
    : QWidget(window), background_(background), window_(window) {
  KESTROVA_CHECK_UI_THREAD();
  setObjectName(QString::fromStdString(id + "-strip"));
  setFixedHeight(kTitleBarHeight);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  drag_ = new QWidget(this);
  drag_->setObjectName(QString::fromStdString(id));
  drag_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  drag_->installEventFilter(this);
  // Stretch 1 gives the drag area the width the other items leave, which pushes the controls to
  // the right end.
  row->addWidget(drag_, 1);

  auto* controls = new QWidget(this);
  controls->setObjectName("window-controls");
  auto* buttons = new QHBoxLayout(controls);
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(0);
  const QColor foreground = theme_foreground();
  min_ = new WindowControlButton("win-min", CaptionArea::Minimize, CaptionGlyph::Minimize, foreground,
                                 theme_hover(), std::nullopt, controls);
  buttons->addWidget(min_);
  max_ = new WindowControlButton("win-max", CaptionArea::Maximize,
                                 window->isMaximized() ? CaptionGlyph::Restore : CaptionGlyph::Maximize,
                                 foreground, theme_hover(), std::nullopt, controls);
  buttons->addWidget(max_);
  close_ = new WindowControlButton("win-close", CaptionArea::Close, CaptionGlyph::Close, foreground,
                                   close_hover_color(), QColor(Qt::white), controls);
  buttons->addWidget(close_);
  row->addWidget(controls);
  // State changes can come from outside the strip, such as a system shortcut, so the glyph follows
  // the window's events and not the button clicks.
  window->installEventFilter(this);
}

// The strip becomes the parent of `content`. Each call inserts at index 0, so a later item stands
// left of an earlier one. The cast relies on the constructor having installed a QHBoxLayout.
void TitleBar::add_leading(QWidget* content) {
  auto* row = static_cast<QHBoxLayout*>(layout());
  content->setParent(this);
  row->setContentsMargins(8, 0, 0, 0);
  row->insertWidget(0, content, 0, Qt::AlignVCenter);
}

void TitleBar::recolor(QColor background) {
  background_ = background;
  const QColor foreground = theme_foreground();
  min_->set_colors(foreground, theme_hover());
  max_->set_colors(foreground, theme_hover());
  close_->set_colors(foreground, close_hover_color());
  update();
}

void TitleBar::toggle_maximized() {
  window_->isMaximized() ? window_->showNormal() : window_->showMaximized();
}

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  // This branch doesn't consume the event, so the window still handles its own state change.
  if (watched == window_ && event->type() == QEvent::WindowStateChange) {
    max_->set_glyph(window_->isMaximized() ? CaptionGlyph::Restore : CaptionGlyph::Maximize);
  } else if (watched == drag_) {
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // `press_` is not set on a double click, so moving the pointer before the second release
      // can't start a drag.
      toggle_maximized();
      return true;
    }
    if (event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // The start point for the drag test below. With a drag distance of 10, a move of 6 px right
      // and 4 px down adds up to 10 and starts the move.
      press_ = static_cast<QMouseEvent*>(event)->position();
      return true;
    }
    if (event->type() == QEvent::MouseMove && press_ &&
        (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton) &&
        (static_cast<QMouseEvent*>(event)->position() - *press_).manhattanLength() >=
            QApplication::startDragDistance()) {
      // Only once the pointer really drags, so clicks and double clicks stay ours. The window manager moves
      // the window: it snaps, keeps to work areas and ends the move on release.
      press_.reset();
      // The handle is null until the native window exists; then there is nothing to move.
      if (QWindow* handle = window_->windowHandle()) handle->startSystemMove();
      return true;
    }
    // Forgets the start point, so a later move can't be measured from an old press.
    if (event->type() == QEvent::MouseButtonRelease) press_.reset();
  }
  return QWidget::eventFilter(watched, event);
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
}

}  // namespace kestrova
