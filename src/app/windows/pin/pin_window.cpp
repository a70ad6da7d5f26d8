/*
 * Draws one image per top-level widget and turns a left press on it into a close, a move or a
 * resize. An image comes in through `open_pin_window`, or through `spawn_open_pin_window`, which
 * decodes a file in the background and posts the result to the main thread. At opening, the fit
 * and position functions pick the geometry. During a resize, each pointer move builds a proposed
 * rectangle from the state saved at the press, passes it through `pin_aspect_rect` and then
 * `pin_rect_within`, and applies the result. That order matters, since the second step may shrink
 * what the first one enlarged.
 */
#include "app/windows/pin/pin_window.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/context/app_context.h"
#include "app/render/images.h"
#include "app/runtime/main_thread.h"
#include "app/system/desktop_services.h"
#include "app/system/notifications.h"
#include "app/theme/formatters.h"
#include "app/theme/theme.h"
#include "app/ui/icons.h"
#include "app/ui/window_chrome.h"
#include "platform/memory/release_memory.h"
#include "platform/x11/ui_windows.h"

namespace kestrova {
namespace {

// The band along the border where a press resizes instead of moving.
constexpr int kResizeBand = 6;

// Corners are tested before single sides, or a press near a corner would only ever find one side.
// In a 200 × 140 pin, x = 3 and y = 3 give TopLeft, x = 194 and y = 70 give Right, and x = 193 is
// still inside.
PinEdge edge_at(const QSize& size, const QPointF& at) {
  const bool left = at.x() < kResizeBand, right = at.x() >= size.width() - kResizeBand;
  const bool top = at.y() < kResizeBand, bottom = at.y() >= size.height() - kResizeBand;
  if (top && left) return PinEdge::TopLeft;
  if (top && right) return PinEdge::TopRight;
  if (bottom && left) return PinEdge::BottomLeft;
  if (bottom && right) return PinEdge::BottomRight;
  if (left) return PinEdge::Left;
  if (right) return PinEdge::Right;
  if (top) return PinEdge::Top;
  if (bottom) return PinEdge::Bottom;
  return PinEdge::None;
}

// A corner becomes two flags, so `mouseMoveEvent` can test the four sides one by one and move both
// sides of a corner. None gives no flags and moves nothing.
Qt::Edges qt_edges(PinEdge edge) {
  switch (edge) {
    case PinEdge::Left:
      return Qt::LeftEdge;
    case PinEdge::Right:
      return Qt::RightEdge;
    case PinEdge::Top:
      return Qt::TopEdge;
    case PinEdge::Bottom:
      return Qt::BottomEdge;
    case PinEdge::TopLeft:
      return Qt::TopEdge | Qt::LeftEdge;
    case PinEdge::TopRight:
      return Qt::TopEdge | Qt::RightEdge;
    case PinEdge::BottomLeft:
      return Qt::BottomEdge | Qt::LeftEdge;
    case PinEdge::BottomRight:
      return Qt::BottomEdge | Qt::RightEdge;
    case PinEdge::None:
      break;
  }
  return {};
}

// Opposite corners share a diagonal cursor. None gives the plain arrow, which also replaces a
// resize cursor once the pointer moves inwards from the band.
Qt::CursorShape edge_cursor(PinEdge edge) {
  switch (edge) {
    case PinEdge::Left:
    case PinEdge::Right:
      return Qt::SizeHorCursor;
    case PinEdge::Top:
    case PinEdge::Bottom:
      return Qt::SizeVerCursor;
    case PinEdge::TopLeft:
    case PinEdge::BottomRight:
      return Qt::SizeFDiagCursor;
    case PinEdge::TopRight:
    case PinEdge::BottomLeft:
      return Qt::SizeBDiagCursor;
    case PinEdge::None:
      break;
  }
  return Qt::ArrowCursor;
}

// One pinned image. `mousePressEvent` decides what a press does, and only a press in the resize
// band sets `manual_resize_`. Until the release, `mouseMoveEvent` then resizes instead of choosing
// a cursor. The widget deletes itself on close, so nothing may keep a bare pointer to it.
class PinWindow : public QWidget {
 public:
  // `aspect` (width / height) 0: the pin resizes freely.
  PinWindow(QImage image, double aspect, std::function<void()> on_close, std::function<void(QRect)> resized)
      : image_(std::move(image)),
        aspect_(aspect),
        on_close_(std::move(on_close)),
        resized_(std::move(resized)) {
    setObjectName("pin-root");
    setWindowTitle("Kestrova pinned screenshot");
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_Hover);
    // Without tracking, move events arrive only while a button is held, and the cursor would not
    // change over the resize band.
    setMouseTracking(true);
  }

  // The window manager keeps the aspect while it resizes; written again after Qt rewrites the hints.
  void write_aspect_hint() {
    // `winId()` would create the native window if there were none yet, so the hint waits until it
    // exists. The image's pixel counts serve as the ratio, which keeps it exact.
    if (aspect_ > 0 && testAttribute(Qt::WA_WState_Created))
      platform::set_qt_window_aspect(winId(), static_cast<std::uint32_t>(image_.width()),
                                     static_cast<std::uint32_t>(image_.height()));
  }

 protected:
  bool event(QEvent* event) override {
    // A changed minimum or maximum size makes Qt write WM_NORMAL_HINTS anew, without the aspect.
    if (event->type() == QEvent::LayoutRequest) write_aspect_hint();
    return QWidget::event(event);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    // The image is stretched over the whole widget, so a pin whose aspect is not locked shows it
    // distorted rather than with margins.
    painter.drawImage(QRectF(rect()), image_);
    // The close button is painted only under the pointer, which is why entering and leaving each
    // ask for a repaint.
    if (!underMouse()) return;
    const QRectF button = close_button();
    painter.setPen(Qt::NoPen);
    painter.setBrush(black_with_alpha(0.55f));
    painter.drawRoundedRect(button, 4, 4);
    paint_icon(painter, QRectF(button.center().x() - 7, button.center().y() - 7, 14, 14), icon("x", 14),
               Qt::white);
  }
  void enterEvent(QEnterEvent*) override { update(); }
  void leaveEvent(QEvent*) override {
    unsetCursor();
    update();
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() != Qt::LeftButton) return;
    // The button is tested before the band. It spans x from width - 30 to width - 6, so it only
    // touches the band's inner border, and a press exactly there closes.
    if (close_button().contains(event->position())) {
      close();
      return;
    }
    const PinEdge edge = edge_at(size(), event->position());
    if (edge == PinEdge::None) {
      // Anywhere else drags the pin.
      if (windowHandle() != nullptr) windowHandle()->startSystemMove();
      return;
    }
    // The pin follows the pointer itself rather than through the window manager's resize: the sizes
    // then come from where the press found the pin, not from the positions the manager reports on the
    // way, and the pin can be kept on its display.
    resize_edge_ = edge;
    // Global coordinates are needed here: dragging the left or top edge moves the window, and
    // positions relative to it would shift along.
    manual_start_ = event->globalPosition().toPoint();
    manual_geometry_ = geometry();
    // With no screen the pin's own geometry becomes the bound, so it can shrink but not grow.
    const QRect work = screen() != nullptr ? display_work_area(*screen()).toRect() : manual_geometry_;
    // The right and bottom are computed from the size because `QRect::right()` and `bottom()` are
    // one pixel less than the exclusive sides `PinRect` uses.
    manual_bounds_ = {work.left(), work.top(), work.left() + work.width(), work.top() + work.height()};
    manual_resize_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (manual_resize_) {
      // The offset is measured from the press and added to the geometry saved there, so rounding
      // in one step does not carry into the next.
      const QPoint d = event->globalPosition().toPoint() - manual_start_;
      const QRect g = manual_geometry_;
      PinRect proposed{g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
      const auto edges = qt_edges(resize_edge_);
      if (edges & Qt::LeftEdge) proposed.left += d.x();
      if (edges & Qt::RightEdge) proposed.right += d.x();
      if (edges & Qt::TopEdge) proposed.top += d.y();
      if (edges & Qt::BottomEdge) proposed.bottom += d.y();
      apply(proposed);
      return;
    }
    setCursor(edge_cursor(edge_at(size(), event->position())));
  }
  void mouseReleaseEvent(QMouseEvent*) override {
    // The flag is cleared and read in one step, so a release after a click or a window move
    // reports nothing. A press in the band that never moved still reports the unchanged geometry.
    if (std::exchange(manual_resize_, false) && resized_) resized_(geometry());
    resize_edge_ = PinEdge::None;
  }
  void closeEvent(QCloseEvent* event) override {
    // The pixels are let go first, so that the memory trim further down comes after their release
    // and not before it.
    image_ = QImage();
    // The callback is moved out before it runs, so a second close event, even one caused by the
    // callback, finds it empty.
    if (auto reopen = std::exchange(on_close_, {})) reopen();
    platform::trim_process_memory();
    QWidget::closeEvent(event);
  }

 private:
  [[nodiscard]] QRectF close_button() const { return QRectF(width() - 6 - 24, 6, 24, 24); }

  void apply(PinRect proposed) {
    // Logical pixels, where the 48 px floor holds at 96 dots per inch.
    PinRect r = aspect_ > 0 ? pin_aspect_rect(proposed, resize_edge_, aspect_, 96) : proposed;
    // The floor is 48, or the widget's minimum width where `open_pin_window` set a smaller one for
    // a narrow work area.
    r = pin_rect_within(r, resize_edge_, aspect_, manual_bounds_, std::min<std::int64_t>(48, minimumWidth()));
    const QRect target(static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
                       static_cast<int>(r.bottom - r.top));
    // Pointer moves that leave the rectangle as it was, such as a drag below the minimum size,
    // cause no window request.
    if (target != geometry()) setGeometry(target);
  }

  QImage image_;
  // Width divided by height; 0 leaves both sides free.
  double aspect_ = 0;
  std::function<void()> on_close_;      // taken once, by the first close
  std::function<void(QRect)> resized_;  // at the end of each resize
  PinEdge resize_edge_ = PinEdge::None;
  // True from a press in the resize band until the next release; the three fields below hold
  // meaning only in that time.
  bool manual_resize_ = false;
  QPoint manual_start_;
  QRect manual_geometry_;
  PinRect manual_bounds_;
};

// Counts by type among all top-level widgets, so no separate list has to be kept in step. Closed
// pins that still await deletion are not visible and therefore not counted.
int open_pin_count() {
  int n = 0;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (dynamic_cast<PinWindow*>(widget) != nullptr && widget->isVisible()) ++n;
  }
  return n;
}

}  // namespace

// A side drag takes the dragged dimension and derives the other; a corner drag keeps the larger of
// the two demands. With ratio 2 and no frame, dragging Right to 300 × 100 gives 300 × 150 with the
// top left in place. Dragging it to a width of 60 gives 96 × 48, because the height may not fall
// under 48.
PinRect pin_aspect_rect(PinRect proposed, PinEdge edge, double ratio, double dpi, std::int64_t frame_width,
                        std::int64_t frame_height) {
  // Written as a negated comparison so that a NaN ratio is turned away together with zero and
  // negative ones.
  if (edge == PinEdge::None || !(ratio > 0) || !std::isfinite(ratio)) return proposed;
  // The clamp happens while the value is still a double, since converting an out-of-range double
  // to an integer is undefined.
  auto saturate = [](double v) {
    return static_cast<std::int64_t>(std::clamp(v, -2147483648.0, 2147483647.0));
  };
  // The smallest client side: 48 at 96 dpi, 96 at 192 dpi. A dpi under 96 counts as 96.
  const std::int64_t m = std::max<std::int64_t>(saturate(std::round(std::max(dpi, 96.0) * 48 / 96)), 1);
  // The width at which the derived height reaches `m`, and below it the height at which the width
  // does. For ratio 2 these are 96 and 24; for ratio 0.5 they are 24 and 96.
  const std::int64_t min_w = saturate(std::ceil(ratio * static_cast<double>(m)));
  const std::int64_t min_h = saturate(std::ceil(static_cast<double>(m) / ratio));
  const std::int64_t cw = proposed.right - proposed.left - frame_width;
  const std::int64_t ch = proposed.bottom - proposed.top - frame_height;
  auto height_for = [&](std::int64_t w) {
    return std::max(saturate(std::round(static_cast<double>(w) / ratio)), m);
  };
  auto width_for = [&](std::int64_t h) {
    return std::max(saturate(std::round(ratio * static_cast<double>(h))), m);
  };
  PinRect r = proposed;
  switch (edge) {
    case PinEdge::Left:
    case PinEdge::Right: {
      const std::int64_t width = std::max({cw, m, min_w});
      // A horizontal drag has no vertical anchor of its own, so the top stays and the bottom takes
      // up the new height.
      r.bottom = r.top + frame_height + height_for(width);
      if (edge == PinEdge::Left) {
        r.left = r.right - frame_width - width;
      } else {
        r.right = r.left + frame_width + width;
      }
      return r;
    }
    case PinEdge::Top:
    case PinEdge::Bottom: {
      const std::int64_t height = std::max({ch, m, min_h});
      // A vertical drag likewise keeps the left side and lets the right one follow.
      r.right = r.left + frame_width + width_for(height);
      if (edge == PinEdge::Top) {
        r.top = r.bottom - frame_height - height;
      } else {
        r.bottom = r.top + frame_height + height;
      }
      return r;
    }
    default:
      break;
  }
  std::int64_t width = std::max({cw, m, min_w});
  std::int64_t height = std::max(ch, m);
  // The result covers the proposed box. With ratio 2, a client of 300 × 100 becomes 300 × 150,
  // while 300 × 200 becomes 400 × 200.
  if (static_cast<double>(width) / ratio >= static_cast<double>(height)) {
    height = height_for(width);
  } else {
    width = std::max(width_for(height), min_w);
  }
  const bool left = edge == PinEdge::TopLeft || edge == PinEdge::BottomLeft;
  const bool top = edge == PinEdge::TopLeft || edge == PinEdge::TopRight;
  if (left) {
    r.left = r.right - frame_width - width;
  } else {
    r.right = r.left + frame_width + width;
  }
  if (top) {
    r.top = r.bottom - frame_height - height;
  } else {
    r.bottom = r.top + frame_height + height;
  }
  return r;
}

// Shrinks towards the sides that stay. Take a 400 × 200 rectangle at left 1700, top 100, dragged
// by Right with ratio 2 in a 1920 × 1080 area: only 220 px of width remain, so it becomes 220 ×
// 110 and ends at right 1920, bottom 210.
PinRect pin_rect_within(PinRect rect, PinEdge edge, double ratio, const PinRect& bounds,
                        std::int64_t min_side) {
  if (edge == PinEdge::None) return rect;
  const bool moves_left = edge == PinEdge::Left || edge == PinEdge::TopLeft || edge == PinEdge::BottomLeft;
  const bool moves_top = edge == PinEdge::Top || edge == PinEdge::TopLeft || edge == PinEdge::TopRight;
  // Room from the sides that stay to the far sides of the bounds.
  const std::int64_t max_w =
      std::max(moves_left ? rect.right - bounds.left : bounds.right - rect.left, min_side);
  const std::int64_t max_h =
      std::max(moves_top ? rect.bottom - bounds.top : bounds.bottom - rect.top, min_side);
  std::int64_t w = rect.right - rect.left, h = rect.bottom - rect.top;
  // A rectangle that fits is returned untouched, so rounding cannot change it.
  if (w <= max_w && h <= max_h) return rect;
  if (ratio > 0 && std::isfinite(ratio)) {
    const auto whole = [](double v) { return static_cast<std::int64_t>(std::clamp(v, 0.0, 2147483647.0)); };
    // The width is limited by its own room and by the width that the height's room allows.
    // Rounding the latter down keeps the derived height within `max_h`.
    w = std::max(std::min({w, max_w, whole(std::floor(static_cast<double>(max_h) * ratio))}), min_side);
    h = std::max(std::min(whole(std::round(static_cast<double>(w) / ratio)), max_h), min_side);
  } else {
    w = std::min(w, max_w), h = std::min(h, max_h);
  }
  if (moves_left) {
    rect.left = rect.right - w;
  } else {
    rect.right = rect.left + w;
  }
  if (moves_top) {
    rect.top = rect.bottom - h;
  } else {
    rect.bottom = rect.top + h;
  }
  return rect;
}

// Rounds each side to a whole pixel, held within the range of an unsigned 32-bit number, and
// leaves the fitting to the thumbnail rule. `within_minimum` becomes `aspect_locked`.
PinSize fit_pin_window_size(double logical_width, double logical_height, std::uint32_t work_width,
                            std::uint32_t work_height) {
  auto whole = [](double v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 0.0, 4294967295.0));
  };
  const ThumbnailFit fit =
      fit_within_thumbnail_box(whole(logical_width), whole(logical_height), work_width, work_height);
  return {fit.width, fit.height, fit.within_minimum};
}

// In a 1920 px wide work area at the origin, a pin 200 px wide opens at (1696, 24) when none is
// open and at (1666, 54) when one is.
QPoint pin_window_position(const QRect& work, int width, int open_pins) {
  return {work.x() + std::max(work.width() - width - 24 - 30 * open_pins, 0), work.y() + 24 + 30 * open_pins};
}

// The size, the position and the aspect are worked out before the image is moved into the widget,
// since `image` must not be read after that. The new pin is not yet among those counted.
bool open_pin_window(AppContext& context, QImage image, std::function<void()> on_close) {
  QScreen* screen = QGuiApplication::primaryScreen();
  // Dividing device pixels by the scale gives logical ones: 800 px at scale 2 are 400. A scale
  // below 1 counts as 1.
  const double scale = screen != nullptr ? std::max(screen->devicePixelRatio(), 1.0) : 1.0;
  const QRect work = screen != nullptr ? display_work_area(*screen).toRect() : QRect(0, 0, 1920, 1080);
  const PinSize size = fit_pin_window_size(image.width() / scale, image.height() / scale,
                                           static_cast<std::uint32_t>(std::max(work.width(), 0)),
                                           static_cast<std::uint32_t>(std::max(work.height(), 0)));
  const QPoint at = pin_window_position(work, static_cast<int>(size.width), open_pin_count());
  // A side raised to its minimum no longer matches the image's ratio, so such a pin gets aspect 0.
  // The height test avoids a division by zero.
  const double aspect =
      size.aspect_locked && image.height() > 0 ? static_cast<double>(image.width()) / image.height() : 0;
  auto* pin = new PinWindow(std::move(image), aspect, std::move(on_close), [&context](QRect r) {
    context.trace.line("pin", fmt::format("resized {}x{}+{}+{}", r.width(), r.height(), r.x(), r.y()));
  });
  apply_popup_window_options(*pin);
  // On a work area narrower than 48 px the minimum follows the area, and `apply` takes it over as
  // its floor while resizing.
  pin->setMinimumSize(std::min(work.width(), 48), std::min(work.height(), 48));
  pin->setGeometry(at.x(), at.y(), static_cast<int>(size.width), static_cast<int>(size.height));
  show_window_uncloaked(*pin, false);
  pin->write_aspect_hint();  // after the show, which writes Qt's hints
  context.trace.line("pin", fmt::format("open {}x{}+{}+{}", size.width, size.height, at.x(), at.y()));
  return true;
}

// Only the decoding happens off the main thread; the widget and the notifications wait for the
// posted step. Both steps refer to `context`, which has to outlive them.
void spawn_open_pin_window(AppContext& context, std::string path) {
  run_in_background([&context, path = std::move(path)]() mutable {
    auto decoded = render::decode_image_file(path);
    std::expected<QImage, std::string> image = std::unexpected(std::string());
    if (decoded) {
      // The picture's own pixels become the image's: a 4K picture is 33 MB, copied twice otherwise.
      const std::size_t length = std::size_t{decoded->width} * decoded->height * 4;
      // The buffer can be taken over only if it holds 8-bit samples and at least four bytes per
      // pixel; otherwise `to_rgba8` makes a new one.
      const bool own = decoded->depth == platform::DecodedImage::Depth::U8 && decoded->data.size() >= length;
      auto rgba =
          std::make_unique<std::vector<std::uint8_t>>(own ? std::move(decoded->data) : decoded->to_rgba8());
      // This constructor wraps the buffer without copying it, so the vector must live as long as
      // any copy of the image. Qt calls the deleter when the last copy goes, with the vector as
      // its argument.
      image = QImage(
          rgba->data(), static_cast<int>(decoded->width), static_cast<int>(decoded->height),
          static_cast<qsizetype>(decoded->width) * 4, QImage::Format_RGBA8888,
          [](void* pixels) { delete static_cast<std::vector<std::uint8_t>*>(pixels); }, rgba.get());
      (void)rgba.release();  // the image's now
    } else {
      image = std::unexpected(fmt::format("{}: {}", path, decoded.error().message));
    }
    post_to_main_thread([&context, image = std::move(image)]() mutable {
      if (!image) {
        if (context.notifier) show_notification_with_detail(*context.notifier, "Pin failed", image.error());
        return;
      }
      if (!open_pin_window(context, std::move(*image)) && context.notifier) {
        show_notification(*context.notifier, "Pin failed", "Could not open the pinned screenshot");
      }
    });
  });
}

}  // namespace kestrova
