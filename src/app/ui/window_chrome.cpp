#include "app/ui/window_chrome.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QInputEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QWindow>

#include "common/sync/thread_check.h"
#include "platform/x11/ui_windows.h"

namespace kestrova {
namespace {

constexpr const char* kCloakedAt = "kestrova-cloaked-at";

// Main thread. The latest user event time noted; 0 until a hotkey brings one.
std::uint32_t g_user_event_time = 0;
// Main thread. The windows shown with the focus or focused, the latest first, and the application whose
// focus changes move them (each test makes its own).
std::vector<QPointer<QWidget>> g_front_windows;
QPointer<QGuiApplication> g_front_watched;

void move_to_front(QWidget* window) {
  std::erase_if(g_front_windows, [&](const QPointer<QWidget>& w) { return w.isNull() || w == window; });
  g_front_windows.insert(g_front_windows.begin(), window);
}

constexpr int kOffScreen = -32000;

int nearest(double v) {
  const double r = std::round(v);
  return static_cast<int>(
      std::clamp(r, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

int saturating_add(std::int64_t a, std::int64_t b) {
  return static_cast<int>(
      std::clamp<std::int64_t>(a + b, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

void apply_popup_window_options(QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  window.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.setAttribute(Qt::WA_DeleteOnClose, false);
}

void show_window_uncloaked(QWidget& window, bool activate) {
  KESTROVA_CHECK_UI_THREAD();
  set_window_cloaked(window, false);
  // Changing window flags on a shown window would recreate it; the attribute is enough to keep the focus.
  window.setAttribute(Qt::WA_ShowWithoutActivating, !activate);
  // Windows the window manager never sees take the focus themselves, through Qt.
  const bool managed =
      !window.windowFlags().testFlag(Qt::BypassWindowManagerHint) && window.windowType() != Qt::Popup;
  if (activate) note_front_window(window);
  const std::uint32_t user_time = activate && managed ? g_user_event_time : 0;
  if (user_time == 0) {
    window.show();
    if (activate) {
      window.raise();
      window.activateWindow();
    }
    return;
  }
  const WId id = window.winId();  // the native window is made before the hold
  if (window.isVisible()) {
    platform::set_qt_window_user_time(id, user_time);
  } else {
    // Qt writes its own last event time while it maps the window; ours is there before the window
    // manager reads it.
    platform::QtServerHold hold;
    window.show();
    platform::set_qt_window_user_time(id, user_time);
  }
  window.raise();
  // Ours, not Qt's activation, which would write Qt's time again; Qt's where no window manager takes ours.
  if (!platform::request_qt_window_activation(id, user_time)) window.activateWindow();
}

void note_front_window(QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  move_to_front(&window);
  if (g_front_watched == qGuiApp || qGuiApp == nullptr) return;
  g_front_watched = qGuiApp;
  QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [](QWindow* focus) {
    if (focus == nullptr) return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->windowHandle() == focus && !window->testAttribute(Qt::WA_ShowWithoutActivating)) {
        move_to_front(window);
        return;
      }
    }
  });
}

QWidget* front_window() {
  KESTROVA_CHECK_UI_THREAD();
  for (const auto& window : g_front_windows) {
    if (window && window->isVisible()) return window;
  }
  return nullptr;
}

void note_user_event_time(std::uint32_t time) {
  KESTROVA_CHECK_UI_THREAD();
  if (time != 0 && (g_user_event_time == 0 || platform::x_time_later(time, g_user_event_time))) {
    g_user_event_time = time;
  }
}

namespace {

class UserInputTimes : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
        note_user_event_time(static_cast<std::uint32_t>(static_cast<QInputEvent*>(event)->timestamp()));
        break;
      default:
        break;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void track_user_input_times(QCoreApplication& app) {
  KESTROVA_CHECK_UI_THREAD();
  app.installEventFilter(new UserInputTimes(&app));
}

void set_window_cloaked(QWidget& window, bool cloaked) {
  KESTROVA_CHECK_UI_THREAD();
  const QVariant at = window.property(kCloakedAt);
  if (cloaked) {
    if (at.isValid()) return;
    window.setProperty(kCloakedAt, window.pos());
    window.move(kOffScreen, kOffScreen);
  } else if (at.isValid()) {
    window.move(at.toPoint());
    window.setProperty(kCloakedAt, QVariant());
  }
}

void place_window_dpi_aware(QWidget& window, const QRectF& logical) {
  KESTROVA_CHECK_UI_THREAD();
  // Qt converts logical to device pixels per display itself, also when the move crosses displays of
  // different scales; the client area is what setGeometry sets.
  const QRect r(nearest(logical.x()), nearest(logical.y()), nearest(logical.width()),
                nearest(logical.height()));
  if (window.property(kCloakedAt).isValid()) {
    window.setProperty(kCloakedAt, r.topLeft());
    window.resize(r.size());
    return;
  }
  window.setGeometry(r);
}

WindowRect client_rect_to_window_rect(const QRectF& logical, double scale, const QRect& window_rect,
                                      const QPoint& client_origin, const QSize& client_size) {
  const int x = saturating_add(saturating_add(window_rect.left(), nearest(logical.x() * scale)),
                               -std::int64_t(client_origin.x()));
  const int y = saturating_add(saturating_add(window_rect.top(), nearest(logical.y() * scale)),
                               -std::int64_t(client_origin.y()));
  const int w = saturating_add(nearest(logical.width() * scale),
                               std::int64_t(window_rect.width()) - client_size.width());
  const int h = saturating_add(nearest(logical.height() * scale),
                               std::int64_t(window_rect.height()) - client_size.height());
  return WindowRect{x, y, w, h};
}

void request_animation_frame(QWidget& window) {
  KESTROVA_CHECK_UI_THREAD();
  window.update();
}

}  // namespace kestrova
