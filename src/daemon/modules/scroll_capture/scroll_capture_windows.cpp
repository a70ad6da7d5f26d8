/*
 * Builds the two frameless windows of a capture: a ring around the rectangle, and a panel whose
 * timer drives the auto-scroll and whose three buttons run the caller's actions. The panel keeps
 * no copy of the capture's state but asks the flags callback whenever it paints or handles the
 * mouse. Opening creates both windows and hands back one owner for them. Destroying that owner
 * stops the timer and leaves the deletion to Qt's event loop.
 */
#include "daemon/modules/scroll_capture/scroll_capture_windows.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "common/sync/thread_check.h"
#include "daemon/modules/scroll_capture/scroll_panel_layout.h"
#include "platform/x11/monitors.h"

namespace kestrova {
namespace {

// Reads red, green and blue from the low three bytes: 0x336699 gives 51, 102, 153.
QColor rgb(std::uint32_t v) {
  return QColor((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

// Right and bottom are exclusive, so left 10 and right 30 make a width of 20.
QRect to_qrect(const ScreenRect& r) {
  return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// X11 holds window positions in 16 bits, and Qt's window rectangles overflow near the ends of int: a
// window for a capture far outside every screen goes to the nearest place the server can hold.
std::int32_t x11_coordinate(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT16_MIN, INT16_MAX));
}
// The edges are clamped separately, which can shrink the window. With left 40000 and right 41000
// both become 32767, and the width is raised from 0 to 1 so that the rectangle is never empty.
QRect x11_window_rect(const ScreenRect& r) {
  const std::int32_t left = x11_coordinate(r.left);
  const std::int32_t top = x11_coordinate(r.top);
  return QRect(left, top, std::max(1, x11_coordinate(r.right) - left),
               std::max(1, x11_coordinate(r.bottom) - top));
}

// The window manager is bypassed and focus refused, so showing these windows does not take the
// keyboard from the application being scrolled.
constexpr Qt::WindowFlags kPopupFlags = Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                                        Qt::NoDropShadowWindowHint;

void prepare_popup(QWidget& w, const char* class_name) {
  w.setObjectName(class_name);
  w.setWindowTitle(class_name);
  w.setAttribute(Qt::WA_ShowWithoutActivating);
  // Qt no longer clears the background before painting, so each paint handler has to fill the
  // whole window itself.
  w.setAttribute(Qt::WA_OpaquePaintEvent);
  w.setFocusPolicy(Qt::NoFocus);
}

class BoundaryWindow final : public QWidget {
 public:
  // Input passes through this window, so clicks and wheel notches on the ring reach the page
  // below.
  BoundaryWindow(const ScrollBounds& bounds, std::uint32_t dpi)
      : QWidget(nullptr, kPopupFlags | Qt::WindowTransparentForInput), ring_(boundary_ring_width(dpi)) {
    prepare_popup(*this, "KestrovaScrollCaptureBoundary");
    setGeometry(x11_window_rect(boundary_rect(bounds, dpi)));
    // Only the ring belongs to the window; the captured content shows through the middle.
    QRegion outer(0, 0, width(), height());
    // A window of 200 by 100 with a ring of 3 gets a hole of 194 by 94, starting at 3, 3.
    setMask(outer.subtracted(QRegion(ring_, ring_, width() - 2 * ring_, height() - 2 * ring_)));
  }

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), rgb(kBoundaryColour)); }

 private:
  int ring_;
};

class PanelWindow final : public QWidget {
 public:
  PanelWindow(std::uint32_t dpi, ScrollCapturePlatform::PanelActions actions)
      : QWidget(nullptr, kPopupFlags), dpi_(dpi), actions_(std::move(actions)) {
    prepare_popup(*this, "KestrovaScrollCapturePanel");
    const PanelMetrics m = panel_metrics(dpi);
    resize(m.width, m.height);
    QPainterPath outline;
    // The corner value is halved to get the radius, as with the buttons: 16 gives a radius of 8.
    outline.addRoundedRect(QRectF(0, 0, m.width + 1, m.height + 1), m.corner / 2.0, m.corner / 2.0);
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    setWindowOpacity(kPanelAlpha / 255.0);
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    font_.setFamily("DejaVu Sans");
    font_.setPixelSize(m.font_px);
    font_.setWeight(QFont::DemiBold);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      if (actions_.on_tick) actions_.on_tick();
    });
  }

  QTimer& timer() { return timer_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    const std::uint32_t flags = actions_.flags ? actions_.flags() : 0;
    const PanelMetrics m = panel_metrics(dpi_);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), rgb(kPanelBackground));
    p.setFont(font_);
    for (int i = 0; i < kPanelButtonCount; ++i) {
      // Pressed wins over hover when the same button is both.
      const ButtonState state = pressed_ == i ? ButtonState::Pressed
                                : hover_ == i ? ButtonState::Hover
                                              : ButtonState::Normal;
      const ButtonLook look = panel_button_look(i, flags, state);
      const QRect r = to_qrect(panel_button_rect(i, dpi_));
      p.setPen(rgb(look.fill));
      p.setBrush(rgb(look.fill));
      p.drawRoundedRect(r, m.button_corner / 2.0, m.button_corner / 2.0);
      p.setPen(rgb(look.text));
      const QString label = QString::fromUtf8(look.label.data(), static_cast<int>(look.label.size()));
      // A label wider than its button is shortened with an ellipsis.
      p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
                 p.fontMetrics().elidedText(label, Qt::ElideRight, r.width()));
    }
  }

  // A disabled button counts as no hit, so it never gets the hover look, and a repaint is asked
  // for only when the hit changes.
  void mouseMoveEvent(QMouseEvent* e) override {
    const auto hit = enabled_hit(e);
    if (hit != hover_) {
      hover_ = hit;
      update();
    }
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    pressed_ = enabled_hit(e);
    if (pressed_) update();
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The press is cleared before any action runs, so it cannot linger whatever the action does.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    if (!pressed) return;
    update();
    const QPoint at = e->position().toPoint();
    // A click counts only if the release is on the button that was pressed. The flags are read
    // again because that button may have become disabled in between. Since pressed holds a value,
    // an equal hit does too, which makes reading it valid.
    const auto hit = panel_hit_button(at.x(), at.y(), dpi_);
    const std::uint32_t flags = actions_.flags ? actions_.flags() : 0;
    if (hit != pressed || !panel_button_enabled(*hit, flags)) return;
    const auto& action = *hit == 0 ? actions_.on_auto : *hit == 1 ? actions_.on_done : actions_.on_cancel;
    if (action) {
      auto run = action;  // the action may close this window
      run();
    }
  }
  // A press is forgotten when the pointer leaves, so a later release runs no action.
  void leaveEvent(QEvent*) override {
    pressed_.reset();
    if (std::exchange(hover_, std::nullopt)) update();
  }

 private:
  std::optional<int> enabled_hit(QMouseEvent* e) const {
    const QPoint at = e->position().toPoint();
    return panel_hit_enabled_button(at.x(), at.y(), dpi_, actions_.flags ? actions_.flags() : 0);
  }

  std::uint32_t dpi_;
  ScrollCapturePlatform::PanelActions actions_;
  QFont font_;
  QTimer timer_;
  std::optional<int> hover_;
  std::optional<int> pressed_;
};

// The display the capture sits on: the first monitor that overlaps it, else the rectangle itself.
ScreenRect display_of(const ScrollBounds& b) {
  const ScreenRect capture{b.x, b.y, static_cast<std::int32_t>(std::int64_t{b.x} + b.width),
                           static_cast<std::int32_t>(std::int64_t{b.y} + b.height)};
  // A capture across two monitors gets the first one listed, even if the other holds more of it.
  for (const DisplayInfo& d : platform::list_monitors())
    if (!intersect(d.rect, capture).empty()) return d.rect;
  return capture;
}

}  // namespace

// Both pointers are set before open hands the struct over, and the methods below use them without
// a test.
struct ScrollCaptureWindows::Widgets {
  std::unique_ptr<BoundaryWindow> boundary;
  std::unique_ptr<PanelWindow> panel;
};

ScrollCaptureWindows::ScrollCaptureWindows(std::unique_ptr<Widgets> widgets) : widgets_(std::move(widgets)) {}

ScrollCaptureWindows::~ScrollCaptureWindows() {
  if (!widgets_) return;
  // Stopped now because the panel lives on until the event loop deletes it, and its timer would go
  // on calling on_tick until then.
  widgets_->panel->timer().stop();
  // deleteLater: the panel may be closing from inside one of its own mouse handlers.
  widgets_->panel.release()->deleteLater();
  widgets_->boundary.release()->deleteLater();
}

std::expected<std::unique_ptr<ScrollCaptureWindows>, std::string> ScrollCaptureWindows::open(
    const ScrollBounds& bounds, std::uint32_t dpi, bool visible,
    ScrollCapturePlatform::PanelActions actions) {
  KESTROVA_CHECK_UI_THREAD();
  // A QWidget cannot be created without a running application object, so this is reported as an
  // error first.
  if (!QGuiApplication::instance())
    return std::unexpected(std::string("Failed to create the scroll capture boundary"));
  auto widgets = std::make_unique<Widgets>();
  widgets->boundary = std::make_unique<BoundaryWindow>(bounds, dpi);
  widgets->panel = std::make_unique<PanelWindow>(dpi, std::move(actions));
  const PanelOrigin origin = place_panel(bounds, display_of(bounds), dpi);
  widgets->panel->move(x11_coordinate(origin.x), x11_coordinate(origin.y));
  // When not visible, the windows still exist and the panel's timer works all the same.
  if (visible) {
    widgets->boundary->show();
    widgets->panel->show();
  }
  return std::unique_ptr<ScrollCaptureWindows>(new ScrollCaptureWindows(std::move(widgets)));
}

// Starting a timer that already runs restarts it with the new period, which is how a change of
// speed takes effect.
void ScrollCaptureWindows::start_timer(std::chrono::milliseconds period) {
  widgets_->panel->timer().start(static_cast<int>(period.count()));
}
void ScrollCaptureWindows::stop_timer() {
  widgets_->panel->timer().stop();
}
// update queues a paint for later, so the flags callback is not called from inside this function.
void ScrollCaptureWindows::repaint_panel() {
  widgets_->panel->update();
}

// Touching edges do not overlap: a panel at 100 with width 50 is clear of a rectangle that starts
// at 150. A hidden panel overlaps nothing.
bool ScrollCaptureWindows::panel_overlaps(const ScreenRect& rect) const {
  const QWidget& panel = *widgets_->panel;
  if (!panel.isVisible()) return false;
  const QRect g = panel.geometry();
  return g.left() < rect.right && rect.left < g.left() + g.width() && g.top() < rect.bottom &&
         rect.top < g.top() + g.height();
}

// Hiding the panel leaves its timer running, so the ticks go on.
void ScrollCaptureWindows::set_panel_visible(bool visible) {
  widgets_->panel->setVisible(visible);
}

}  // namespace kestrova
