// The capture preview's drawn cards: geometry, painting and animation, pointer handling and dragging.
#include "app/windows/capture_preview/capture_preview_window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include "app/context/app_context.h"
#include "app/history/history_store.h"
#include "app/history/history_tasks.h"
#include "app/render/decoration.h"
#include "app/system/notifications.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/menu_host.h"
#include "app/ui/window_chrome.h"
#include "app/video/export_rules.h"
#include "app/windows/capture_preview/capture_preview_window_internal.h"
#include "app/windows/capture_preview/preview_drag.h"

namespace kestrova {

using capture_preview_detail::default_preset;
using capture_preview_detail::kEntrance;
using capture_preview_detail::kHoverFade;
using capture_preview_detail::kLeave;
using capture_preview_detail::presence;
using capture_preview_detail::seconds;

// ---- Geometry of the drawn card

QRectF CapturePreviewWindow::card_rect(const PreviewCard& card) const {
  return QRectF(4, card.top.value_or(4), kPreviewCardWidth, kPreviewCardHeight);
}

namespace {

constexpr double kIconButton = 24, kPillHeight = 24, kColumnGap = 4;

QFont pill_font(const QFont& base) {
  QFont f = base;
  f.setFamily("Geist");
  f.setPixelSize(12);
  f.setWeight(QFont::Medium);
  return f;
}

// 0.875 rem.
QFont saving_font(const QFont& base) {
  QFont f = base;
  f.setFamily("Geist");
  f.setPixelSize(14);
  return f;
}

}  // namespace

std::vector<CapturePreviewWindow::Element> CapturePreviewWindow::card_elements(const PreviewCard& card) {
  const QRectF r = card_rect(card);
  const bool any_copying = std::ranges::any_of(cards_, &PreviewCard::copying);
  const bool menu_open = display_menu_open(card);
  std::vector<Element> out;
  std::vector<Element> column;
  for (const CardButtonState& state :
       card_buttons(card, has_default_preset(), any_copying,
                    static_cast<std::size_t>(QGuiApplication::screens().size()))) {
    // Only the display button stays while its menu is open.
    if (menu_open && state.button != CardButton::Display) continue;
    const double s = kIconButton;
    switch (state.button) {
      case CardButton::Close:
        out.push_back({state, QRectF(r.left() + 8, r.top() + 8, s, s)});
        break;
      case CardButton::Delete:
        out.push_back({state, QRectF(r.right() - 8 - s, r.top() + 8, s, s)});
        break;
      case CardButton::Copy:
      case CardButton::ShowInFolder:
        out.push_back({state, QRectF(r.left() + 8, r.bottom() - 8 - s, s, s)});
        break;
      case CardButton::Upload:
        out.push_back({state, QRectF(r.right() - 8 - s, r.bottom() - 8 - s, s, s)});
        break;
      case CardButton::Display:
        out.push_back({state, QRectF(r.right() - 8 - s, r.bottom() - 36 - s, s, s)});
        break;
      default: {
        const bool label = state.button == CardButton::Saving;
        const QFontMetricsF metrics(label ? saving_font(font()) : pill_font(font()));
        const QString text = QString::fromStdString(card_button_label(state.button, card));
        const double w = std::ceil(metrics.horizontalAdvance(text)) + 20;
        const double h = label ? std::ceil(metrics.height()) + 8 : kPillHeight;
        column.push_back({state, QRectF(0, 0, w, h)});
      }
    }
  }
  // The centre column: the items stacked 4 apart, the whole centred on the card.
  double height = 0;
  for (const Element& e : column) height += e.rect.height();
  height += kColumnGap * static_cast<double>(column.size() > 0 ? column.size() - 1 : 0);
  // The export's bar runs 40 px above the card's bottom: the column moves up clear of it.
  double y = r.center().y() - height / 2 - (card.export_progress ? 8 : 0);
  for (Element& e : column) {
    e.rect.moveTo(std::round(r.center().x() - e.rect.width() / 2), std::round(y));
    y += e.rect.height() + kColumnGap;
    out.push_back(e);
  }
  return out;
}

std::optional<CapturePreviewWindow::Hit> CapturePreviewWindow::hit_at(QPoint point) {
  for (auto it = cards_.rbegin(); it != cards_.rend(); ++it) {
    if (!it->shown() || !card_rect(*it).contains(point)) continue;
    Hit hit{it->id, std::nullopt};
    // The buttons answer once they show; a card that is not hovered yet shows them only while it works.
    if (hovered_ == it->id || actions_shown(*it))
      for (const Element& e : card_elements(*it))
        if (e.rect.contains(point) && e.state.button != CardButton::Saving) hit.button = e.state.button;
    return hit;
  }
  return std::nullopt;
}

bool CapturePreviewWindow::actions_shown(const PreviewCard& card) {
  if (card.phase == 1) return true;
  if (!card.shown() || card.copied_at) return false;
  const bool hover_target = display_menu_open(card) || (card.pointer_inside && hovered_ == card.id);
  return hover_target || card.copying || card.transferring || card.deleting;
}

// ---- Painting and animation

void CapturePreviewWindow::tick() {
  const auto now = PreviewClock::now();
  bool running = false;
  for (PreviewCard& card : cards_) {
    if (card.slide_started) {
      const double t =
          std::clamp(seconds(now - *card.slide_started) / seconds(card.slide_duration), 0.0, 1.0);
      const double eased = 1 - (1 - t) * (1 - t);
      card.top = static_cast<float>(card.slide_from + (card.slide_to - card.slide_from) * eased);
      if (t >= 1) card.slide_started.reset();
      running = true;
    }
    if (card.phase == 1) {
      // Closed by the user: the buttons fade with the card at the level they had.
      card.hover = card.leave_hover;
      card.hover_tick.reset();
    } else {
      const float goal = card.shown() && actions_shown(card) ? 1.0f : 0.0f;
      if (std::abs(card.hover - goal) < 1.1920929e-7f) {
        card.hover_tick.reset();
      } else {
        // Time, not frames: a late frame catches up; a full fade takes 200 ms.
        const double dt = card.hover_tick ? seconds(now - *card.hover_tick) : 0.0;
        card.hover_tick = now;
        const auto step = static_cast<float>(dt / seconds(kHoverFade));
        card.hover =
            goal > card.hover ? std::min(goal, card.hover + step) : std::max(goal, card.hover - step);
        running = true;
      }
    }
    if ((card.shown() && now - card.created_at < kEntrance) ||
        (!card.shown() && now - card.leave_started < kLeave) || card.thumbnail_pending || card.copied_at ||
        card.export_progress || card.copying || card.deleting || card.transferring)
      running = true;
  }
  // An open display menu follows its card as it slides.
  const bool sliding =
      std::ranges::any_of(cards_, [](const PreviewCard& c) { return c.slide_started.has_value(); });
  if (sliding && menu_.is_visible()) render_menu();
  update();
  if (!running) animation_->stop();
}

namespace {

QColor with_alpha(QColor c, double factor) {
  c.setAlphaF(static_cast<float>(std::clamp(c.alphaF() * factor, 0.0, 1.0)));
  return c;
}

// The export's progress bar, and the check that grows over a card just copied.
void paint_progress_and_copied(QPainter& p, const PreviewCard& card, const QRectF& r,
                               const ThemePalette& palette, PreviewClock::time_point now) {
  if (card.export_progress) {
    const double fraction = std::min(card.export_progress->load() / 1000.0, 1.0);
    const QRectF track(r.left() + 8, r.bottom() - 40 - 6, r.width() - 16, 6);
    QPainterPath groove, fill;
    groove.addRoundedRect(track, 3, 3);
    p.fillPath(groove, with_alpha(palette[0], 0.3));
    fill.addRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction, track.height())), 3, 3);
    p.fillPath(fill, palette[28]);
  }
  if (card.copied_at) {
    p.fillRect(r, black_with_alpha(0.5f));
    const double c = std::min(1.0, seconds(now - *card.copied_at) / 0.3);
    const double grow = 0.5 + 0.5 * c;
    const double d = 40 * grow;
    const QRectF circle(r.center().x() - d / 2, r.center().y() - d / 2, d, d);
    p.setBrush(palette[1]);
    p.setPen(Qt::NoPen);
    p.drawEllipse(circle);
    Icon check = icon("check", static_cast<float>(20 * grow));
    check.stroke_width = 3;
    const double k = 20 * grow;
    paint_icon(p, QRectF(circle.center().x() - k / 2, circle.center().y() - k / 2, k, k), check, palette[0]);
  }
}

// The shadow a card casts, drawn 4 px up and left of the card's corner, at `scale` device pixels a pixel:
// black at 10 %, one blurred 3 px and one blurred 2 px and 1 px in, both 1 px down. Null when it cannot be
// made.
QImage card_shadow_picture(double scale) {
  const int w = static_cast<int>(std::ceil((kPreviewCardWidth + 8) * scale));
  const int h = static_cast<int>(std::ceil((kPreviewCardHeight + 8) * scale));
  auto canvas = render::Canvas::create(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h));
  if (!canvas) return {};
  const auto f = [scale](double v) { return static_cast<float>(v * scale); };
  struct Layer {
    float spread, blur;
  };
  for (const Layer layer : {Layer{0, 3}, Layer{-1, 2}}) {
    const render::RectF card{f(4 - layer.spread), f(4 - layer.spread),
                             f(kPreviewCardWidth + 2 * layer.spread),
                             f(kPreviewCardHeight + 2 * layer.spread)};
    const render::CanvasShadow shadow{{0, 0, 0, 0.1F}, f(layer.blur), 0, f(1)};
    if (!render::draw_rect_shadow(*canvas, card, f(8 + layer.spread), shadow, render::Color{0, 0, 0, 0}))
      return {};
  }
  // Black only: the premultiplied RGBA bytes read the same as Qt's BGRA.
  QImage out(w, h, QImage::Format_ARGB32_Premultiplied);
  if (out.isNull()) return {};
  const render::Pixmap& pixels = canvas->pixmap();
  for (int y = 0; y < h; ++y)
    std::memcpy(out.scanLine(y), pixels.row(static_cast<std::uint32_t>(y)), static_cast<std::size_t>(w) * 4);
  out.setDevicePixelRatio(scale);
  return out;
}

// Only the margin and the corners of the card's shadow: its body covers the rest. Qt hands a draw of 96
// rows or more to its thread pool and waits for it, which costs more than these few pixels: the sides go
// in runs of fewer rows.
void paint_card_shadow(QPainter& p, const QImage& shadow, const QRectF& card) {
  constexpr double w = kPreviewCardWidth + 8, h = kPreviewCardHeight + 8, band = 4 + 8;
  const double scale = shadow.devicePixelRatio();
  const double run = std::floor(64 / scale);
  const auto draw = [&](const QRectF& part) {
    const QRectF source(part.x() * scale, part.y() * scale, part.width() * scale, part.height() * scale);
    p.drawImage(part.translated(card.topLeft() - QPointF(4, 4)), shadow, source);
  };
  draw(QRectF(0, 0, w, band));
  draw(QRectF(0, h - band, w, band));
  for (double y = band; y < h - band; y += run) {
    const double rows = std::min(run, h - band - y);
    draw(QRectF(0, y, band, rows));
    draw(QRectF(w - band, y, band, rows));
  }
}

}  // namespace

void CapturePreviewWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setCompositionMode(QPainter::CompositionMode_Source);
  p.fillRect(rect(), Qt::transparent);
  p.setCompositionMode(QPainter::CompositionMode_SourceOver);
  const auto now = PreviewClock::now();
  const ThemePalette palette = current_theme_palette();
  // The spinner turns once a second.
  const float spin = static_cast<float>(std::fmod(seconds(now.time_since_epoch()), 1.0));
  if (composited_ && (card_shadow_.isNull() || card_shadow_.devicePixelRatio() != devicePixelRatioF()))
    card_shadow_ = card_shadow_picture(devicePixelRatioF());
  for (const PreviewCard& card : cards_) {
    const QRectF r = card_rect(card);
    // Ids only grow: the first paint of each card is traced once.
    if (card.shown() && card.id > last_painted_card_ && presented_) {
      last_painted_card_ = card.id;
      context_.trace.line("preview", "card-painted");
    }
    const float opacity = presence(card, now);
    p.save();
    p.setOpacity(opacity);
    if (composited_ && !card_shadow_.isNull()) paint_card_shadow(p, card_shadow_, r);
    QPainterPath body;
    body.addRoundedRect(r, 8, 8);
    p.fillPath(body, palette[31]);
    p.setClipPath(body);
    const bool actions = actions_shown(card);
    const QImage& picture =
        actions && !card.blurred_thumbnail.isNull() ? card.blurred_thumbnail : card.thumbnail;
    if (!picture.isNull()) {
      // Cover: the thumbnail is already the card's 10 : 7, zoomed 5 % at full hover.
      const double s = 1 + 0.05 * card.hover;
      const QRectF target(r.center().x() - r.width() * s / 2, r.center().y() - r.height() * s / 2,
                          r.width() * s, r.height() * s);
      p.drawImage(target, picture);
    } else {
      const float size = card.thumbnail_pending ? 20 : 48;
      const QRectF box(r.center().x() - size / 2, r.center().y() - size / 2, size, size);
      // A recording's glyph gives way to the buttons.
      if (card.is_video && !card.thumbnail_pending && actions) p.setOpacity(opacity * (1 - card.hover));
      Icon glyph = icon(card.thumbnail_pending ? "loader2" : card.is_video ? "film" : "image", size);
      if (card.thumbnail_pending) glyph.rotation = spin;
      paint_icon(p, box, glyph, palette[32]);
      p.setOpacity(opacity);
    }
    if (actions) {
      p.fillRect(r, black_with_alpha(std::clamp(0.25f * card.hover, 0.0f, 1.0f)));
      p.setOpacity(opacity * card.hover);
      for (const Element& e : card_elements(card)) {
        QPainterPath shape;
        shape.addRoundedRect(e.rect, e.rect.height() / 2, e.rect.height() / 2);
        const std::string glyph = card_button_icon(e.state.button);
        // The button under the pointer lights up when a click would act.
        const bool lit = hovered_ == card.id && hovered_button_ == e.state.button && e.state.enabled;
        const QColor fill = lit ? with_alpha(palette[30], 0.9) : with_alpha(palette[0], 0.8);
        if (!glyph.empty()) {
          QPainterPath square;
          square.addRoundedRect(e.rect, 8, 8);
          p.fillPath(square, fill);
          Icon mark = icon(e.state.running ? "loader2" : glyph, 14);
          if (e.state.running) mark.rotation = spin;
          paint_icon(p, e.rect.adjusted(5, 5, -5, -5), mark, palette[1]);
          continue;
        }
        const bool label = e.state.button == CardButton::Saving;
        p.fillPath(shape, label ? palette[26] : fill);
        p.setPen(label ? palette[27] : palette[1]);
        p.setFont(label ? saving_font(font()) : pill_font(font()));
        p.drawText(e.rect, Qt::AlignCenter, QString::fromStdString(card_button_label(e.state.button, card)));
      }
      p.setOpacity(opacity);
    }
    paint_progress_and_copied(p, card, r, palette, now);
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(palette[18], 1));
    p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.restore();
  }
}

// ---- Pointer

void CapturePreviewWindow::set_pointer_inside(std::optional<std::uint64_t> id) {
  if (hovered_ == id) return;
  const std::optional<std::uint64_t> before = std::exchange(hovered_, id);
  for (const auto& changed : {before, id}) {
    if (!changed) continue;
    if (PreviewCard* card = find_card(*changed)) {
      card->pointer_inside = changed == id;
      // Entering and leaving each give the card the full delay again.
      if (card->shown() && presented_ && !card->thumbnail_pending) schedule_auto_dismiss(card->id);
    }
  }
  animation_->start();
  update();
}

void CapturePreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  const QPoint at = event->position().toPoint();
  if (pressed_ && (event->buttons() & Qt::LeftButton) && !pressed_->button &&
      (at - press_point_).manhattanLength() >= QApplication::startDragDistance()) {
    const std::uint64_t id = pressed_->card;
    pressed_.reset();
    if (PreviewCard* card = find_card(id); card != nullptr && !card->is_video) start_drag(*card);
    return;
  }
  const auto hit = hit_at(at);
  set_pointer_inside(hit ? std::optional(hit->card) : std::nullopt);
  Qt::CursorShape shape = Qt::ArrowCursor;
  if (PreviewCard* card = hit && hit->button ? find_card(hit->card) : nullptr) {
    for (const Element& e : card_elements(*card))
      if (e.state.button == *hit->button)
        shape = e.state.running   ? Qt::ForbiddenCursor
                : e.state.enabled ? Qt::PointingHandCursor
                                  : Qt::ArrowCursor;
  }
  setCursor(shape);
  const std::optional<CardButton> button = hit ? hit->button : std::nullopt;
  if (std::exchange(hovered_button_, button) != button) update();
  update_tooltip(hit);
}

void CapturePreviewWindow::update_tooltip(const std::optional<Hit>& hit) {
  PreviewCard* card = hit && hit->button ? find_card(hit->card) : nullptr;
  std::string text;
  QRectF rect;
  // An open display menu hides the tooltip.
  if (card != nullptr && !menu_.is_open()) {
    const std::optional<WallpaperPreset> preset = default_preset(settings_snapshot(context_.state.settings));
    text = card_button_tooltip(*hit->button, *card, preset ? preset->name : std::string());
    for (const Element& e : card_elements(*card))
      if (e.state.button == *hit->button) rect = e.rect;
  }
  if (text.empty()) {
    hide_native_tooltip(*tooltip_);
    return;
  }
  NativeTooltipRequest request;
  request.bounds = TooltipBounds{static_cast<float>(rect.x()), static_cast<float>(rect.y()),
                                 static_cast<float>(rect.width()), static_cast<float>(rect.height())};
  request.element_id =
      "preview-" + std::to_string(static_cast<int>(*hit->button)) + ":" + std::to_string(card->id);
  request.text = std::move(text);
  request.scale = static_cast<float>(devicePixelRatioF());
  request.placement = TooltipPlacement::Left;  // the preview sits at a screen edge: beside the card
  const bool again = tooltip_->last_request == request;
  show_native_tooltip(*tooltip_, request, winId());
  if (!again && tooltip_->window.state == TooltipWindowState::Shown)
    context_.trace.line("preview", "tooltip " + request.text);
}

void CapturePreviewWindow::mousePressEvent(QMouseEvent* event) {
  hide_native_tooltip(*tooltip_);  // as the kit's tooltips do: a press hides it
  if (event->button() != Qt::LeftButton) return;
  press_point_ = event->position().toPoint();
  // The menu's rows act on release; their press comes up here unhandled and must leave the menu open.
  for (const MenuView* view : findChildren<MenuView*>())
    if (view->isVisible() && view->geometry().contains(press_point_)) {
      pressed_.reset();
      return;
    }
  pressed_ = hit_at(press_point_);
  // A press beside an open menu closes it; its own button toggles it on release.
  if (menu_.is_open() && !(pressed_ && pressed_->button == CardButton::Display)) menu_.close();
}

void CapturePreviewWindow::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !pressed_) return;
  const Hit pressed = *pressed_;
  pressed_.reset();
  const auto hit = hit_at(event->position().toPoint());
  if (hit && pressed.button && hit->card == pressed.card && hit->button == pressed.button)
    press_button(pressed.card, *pressed.button);
}

void CapturePreviewWindow::mouseDoubleClickEvent(QMouseEvent* event) {
  const auto hit = hit_at(event->position().toPoint());
  if (hit && !hit->button) open_card_in_editor(hit->card);
}

void CapturePreviewWindow::leaveEvent(QEvent*) {
  hovered_button_.reset();
  set_pointer_inside(std::nullopt);
  hide_native_tooltip(*tooltip_);
}

void CapturePreviewWindow::start_drag(const PreviewCard& card) {
  auto* drag = new QDrag(this);
  drag->setMimeData(new PreviewDragData(card.path));
  const QPixmap ghost = preview_drag_ghost(card.thumbnail, devicePixelRatioF(), current_theme_palette()[31]);
  drag->setPixmap(ghost);
  drag->setHotSpot(QPoint(kPreviewCardWidth / 2, kPreviewCardHeight / 2));
  context_.trace.line("preview", "drag-out");
  // The target's answer: a release before it reaches us cancels the drop.
  connect(drag, &QDrag::actionChanged, this, [this](Qt::DropAction action) {
    if (action != Qt::IgnoreAction) context_.trace.line("preview", "drag-accepted");
  });
  drag->exec(Qt::CopyAction);
}

}  // namespace kestrova
