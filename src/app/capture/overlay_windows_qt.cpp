#include "app/capture/overlay_windows_qt.h"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>
#include <QWindow>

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

// The minimal area overlay: shows its display's frame, dimmed; Escape ends the cycle.
class AreaOverlay : public QWidget {
 public:
  AreaOverlay(OverlayId id, std::function<void(OverlayId)>* on_escape)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint),
        id_(id),
        on_escape_(on_escape) {
    setWindowTitle(QString::fromUtf8(kOverlayTitle));
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
  }

  void set_frame(QImage frame) {
    frame_ = std::move(frame);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (!frame_.isNull()) {
      painter.drawImage(rect(), frame_);
    } else {
      painter.fillRect(rect(), Qt::black);
    }
    painter.fillRect(rect(), QColor(0, 0, 0, 90));
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Escape && on_escape_ && *on_escape_) {
      (*on_escape_)(id_);
      return;
    }
    QWidget::keyPressEvent(event);
  }

 private:
  OverlayId id_;
  std::function<void(OverlayId)>* on_escape_;  // the host's, which outlives its windows
  QImage frame_;
};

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
    auto window = std::make_unique<AreaOverlay>(id, &on_escape);
    (void)window->winId();  // the native window exists from now on, unmapped
    if (!window->windowHandle()) {
      error = "the native window could not be created";
      return std::nullopt;
    }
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
    if (!request.frozen) show(id, request.first);
    return true;
  }

  void show(OverlayId id, bool activate) override {
    KESTROVA_CHECK_UI_THREAD();
    auto found = windows_.find(id);
    if (found == windows_.end()) return;
    Window& w = found->second;
    // Paint first, then map: the frame is read while none of our overlays covers the monitor.
    sync_own_connection();
    w.widget->set_frame(grab(w.display));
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
    AreaOverlay& widget = *found->second.widget;
    widget.hide();
    widget.setGeometry(found->second.display.x, found->second.display.y, 1, 1);
    widget.set_frame(QImage());
    sync_own_connection();  // unmapped before any later grab
    grabber_.reset();       // a parked overlay holds no frame
    return true;
  }

  void close(OverlayId id) override {
    KESTROVA_CHECK_UI_THREAD();
    windows_.erase(id);
    sync_own_connection();
  }

 private:
  struct Window {
    std::unique_ptr<AreaOverlay> widget;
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
