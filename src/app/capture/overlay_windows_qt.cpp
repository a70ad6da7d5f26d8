#include "app/capture/overlay_windows_qt.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include "app/capture/area_overlay.h"
#include "app/capture/overlay_render.h"
#include "common/sync/thread_check.h"
#include "platform/x11/monitors.h"
#include "platform/x11/screen_grab.h"
#include "platform/x11/x_sync.h"

namespace kestrova {
namespace {

inline constexpr const char* kOverlayTitle = "Kestrova capture overlay";

void sync_own_connection() {
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
    platform::sync_x_connection(x11->connection());
  }
}

Qt::CursorShape qt_cursor(OverlayCursor cursor) {
  switch (cursor) {
    case OverlayCursor::Arrow:
      return Qt::ArrowCursor;
    case OverlayCursor::ClosedHand:
      return Qt::ClosedHandCursor;
    case OverlayCursor::OpenHand:
      return Qt::OpenHandCursor;
    case OverlayCursor::ResizeLeftRight:
      return Qt::SizeHorCursor;
    case OverlayCursor::ResizeUpDown:
      return Qt::SizeVerCursor;
    case OverlayCursor::ResizeDiagonalDown:
      return Qt::SizeFDiagCursor;
    case OverlayCursor::ResizeDiagonalUp:
      return Qt::SizeBDiagCursor;
    case OverlayCursor::Crosshair:
      break;
  }
  return Qt::CrossCursor;
}

SelectionPoint point_of(const QPointF& p) {
  return SelectionPoint{static_cast<float>(p.x()), static_cast<float>(p.y())};
}

// One overlay window: its display's frame as the background, the overlay's view state painted over it.
class OverlayWindow : public QWidget {
 public:
  OverlayWindow(OverlayId id, OverlayHost& host)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint),
        id_(id),
        host_(host),
        overlay_(effects()) {
    setWindowTitle(QString::fromUtf8(kOverlayTitle));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setCursor(Qt::CrossCursor);
  }

  void set_frame(QImage frame) {
    frame_ = std::move(frame);
    update();
  }
  AreaOverlay& overlay() { return overlay_; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!frame_.isNull()) {
      painter.drawImage(rect(), frame_);
    } else {
      painter.fillRect(rect(), Qt::black);
    }
    paint_area_overlay(painter, overlay_, overlay_colors());
    sync_cursor();
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape) {
      overlay_.on_escape();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) overlay_.on_pointer_down(point_of(event->position()));
  }
  void mouseMoveEvent(QMouseEvent* event) override { overlay_.on_pointer_move(point_of(event->position())); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) overlay_.on_pointer_up(point_of(event->position()));
  }
  void enterEvent(QEnterEvent*) override {
    overlay_.hovered = true;
    update();
  }
  void leaveEvent(QEvent*) override {
    overlay_.hovered = false;
    update();
  }

 private:
  AreaOverlayEffects effects() {
    AreaOverlayEffects e;
    e.redraw = [this] { update(); };
    e.cancel = [this](std::uint8_t) {
      if (host_.on_escape) host_.on_escape(id_);
    };
    e.confirm_area = [this](const DisplayRegion& region, std::uint8_t mode) {
      if (host_.on_confirm) host_.on_confirm(id_, region, mode);
    };
    e.pick_display = [this](std::uint8_t mode) {
      if (host_.on_pick_display) host_.on_pick_display(id_, overlay_.display(), mode);
    };
    e.pick_window = [this](const WindowInfo& window, std::uint8_t mode) {
      if (host_.on_pick_window) host_.on_pick_window(id_, window, mode);
    };
    return e;
  }
  void sync_cursor() {
    const Qt::CursorShape shape = qt_cursor(overlay_.cursor());
    if (cursor().shape() != shape) setCursor(shape);
  }

  OverlayId id_;
  OverlayHost& host_;  // outlives its windows
  AreaOverlay overlay_;
  QImage frame_;
};

// An unmapped overlay is 1 x 1 on its display. Qt keeps the geometry of a hidden widget to itself until
// it is shown, so the native window is resized directly.
void shrink(QWidget& widget, const DisplayBounds& display) {
  const QRect parked(display.x, display.y, 1, 1);
  widget.setGeometry(parked);
  if (QWindow* native = widget.windowHandle()) native->setGeometry(parked);
}

class QtOverlayHost : public OverlayHost {
 public:
  ~QtOverlayHost() override { windows_.clear(); }

  std::vector<DisplayBounds> list_displays() override {
    KESTROVA_CHECK_UI_THREAD();
    std::vector<DisplayInfo> monitors = platform::list_monitors();
    std::stable_partition(monitors.begin(), monitors.end(), [](const DisplayInfo& m) { return m.primary; });
    const double scale =
        qGuiApp && qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1.0;
    std::vector<DisplayBounds> displays;
    for (const DisplayInfo& m : monitors) {
      displays.push_back(DisplayBounds{.id = m.monitor,
                                       .x = static_cast<int>(m.rect.left / scale),
                                       .y = static_cast<int>(m.rect.top / scale),
                                       .width = static_cast<int>(m.rect.width() / scale),
                                       .height = static_cast<int>(m.rect.height() / scale),
                                       .scale = scale});
    }
    return displays;
  }

  std::optional<OverlayId> open(const OverlayRequest& request, std::string& error) override {
    KESTROVA_CHECK_UI_THREAD();
    const OverlayId id = next_id_++;
    auto window = std::make_unique<OverlayWindow>(id, *this);
    window->overlay().reset(request);
    (void)window->winId();  // the native window exists from now on, unmapped
    if (!window->windowHandle()) {
      error = "the native window could not be created";
      return std::nullopt;
    }
    shrink(*window, request.display);
    Window entry{std::move(window), request.display};
    windows_.emplace(id, std::move(entry));
    if (!request.frozen) show(id, request.first);
    return id;
  }

  bool reuse(OverlayId id, const OverlayRequest& request, std::string& error) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) {
      error = "window not found";
      return false;
    }
    found->second.display = request.display;
    found->second.widget->overlay().reset(request);
    if (!request.frozen) show(id, request.first);
    return true;
  }

  void show(OverlayId id, bool activate) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    Window& w = found->second;
    // Paint first, then map: the frame is read while none of our overlays covers the monitor.
    if (trace) trace("overlay", fmt::format("show {}", id));
    sync_own_connection();
    w.widget->set_frame(grab(w.display));
    if (trace) trace("overlay", fmt::format("grabbed {}", id));
    w.widget->setGeometry(w.display.x, w.display.y, w.display.width, w.display.height);
    w.widget->show();
    w.widget->raise();
    if (activate) {
      w.widget->activateWindow();
      w.widget->setFocus();
    }
  }

  bool park(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return false;
    OverlayWindow& widget = *found->second.widget;
    widget.overlay().park();
    widget.hide();
    shrink(widget, found->second.display);
    widget.set_frame(QImage());
    sync_own_connection();  // unmapped before any later grab
    grabber_.reset();       // a parked overlay holds no frame
    return true;
  }

  void unmap_for_grab() override {
    KESTROVA_CHECK_UI_THREAD();
    for (auto& [id, window] : windows_) {
      if (window.widget->isVisible()) window.widget->hide();
    }
    sync_own_connection();
  }

  void close(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    windows_.erase(id);
    sync_own_connection();
  }

 private:
  struct Window {
    std::unique_ptr<OverlayWindow> widget;
    DisplayBounds display;
  };

  QImage grab(const DisplayBounds& display) {
    const ScreenRect rect{.left = static_cast<std::int32_t>(display.x * display.scale),
                          .top = static_cast<std::int32_t>(display.y * display.scale),
                          .right = static_cast<std::int32_t>((display.x + display.width) * display.scale),
                          .bottom = static_cast<std::int32_t>((display.y + display.height) * display.scale)};
    if (rect.empty()) return {};
    if (!grabber_) {
      auto opened = platform::ScreenGrabber::open();
      if (!opened) {
        fmt::print(stderr, "[overlay] cannot grab the screen: {}\n", opened.error());
        return {};
      }
      grabber_ = std::move(*opened);
    }
    const auto width = static_cast<int>(rect.width());
    const auto height = static_cast<int>(rect.height());
    if (auto prepared = grabber_->prepare(static_cast<std::size_t>(width) * height * 4); !prepared) {
      fmt::print(stderr, "[overlay] cannot grab the screen: {}\n", prepared.error());
      return {};
    }
    auto pixels = grabber_->read_root(rect);
    if (!pixels) {
      fmt::print(stderr, "[overlay] cannot grab the screen: {}\n", pixels.error());
      return {};
    }
    return QImage(*pixels, width, height, width * 4, QImage::Format_RGB32).copy();
  }

  std::map<OverlayId, Window> windows_;
  OverlayId next_id_ = 1;
  std::unique_ptr<platform::ScreenGrabber> grabber_;
};

}  // namespace

std::shared_ptr<OverlayHost> make_qt_overlay_host() {
  KESTROVA_CHECK_UI_THREAD();
  return std::make_shared<QtOverlayHost>();
}

}  // namespace kestrova
