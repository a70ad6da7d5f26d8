/*
 * Shows a small countdown window that ends with a "completed" event when it runs out, or a
 * "cancel" event on a left click or Escape; a "hide" request or the module's destruction removes
 * it without an event. handle posts the work to the UI thread and defers the reply, which the
 * posted task sends. Those tasks share one TimerControlState, while the window and the Escape
 * listener refer back to it weakly. Teardown goes through destroy_timer_window, so window, timer
 * and listener end together.
 */
#include "daemon/modules/timer_control.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include <QFont>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include "common/contract/requests.h"
#include "common/sync/thread_check.h"
#include "daemon/ui/ui_thread.h"
#include "daemon/ui/window_services.h"

namespace kestrova {
namespace {

constexpr const char* kClassName = "KestrovaTimerControl";
constexpr const char* kTitle = "Kestrova timer capture";

QColor colour_of(const std::string& text) {
  return QColor(QString::fromStdString(*normalize_hex_color(text)));
}

}  // namespace

struct TimerControlState;

namespace {

void emit_timer_cancel(TimerControlState& s);
void on_timer_tick(TimerControlState& s);

class TimerWindow final : public QWidget {
 public:
  // `owner` holds the window; a click or tick that comes after it went does nothing.
  TimerWindow(std::uint32_t dpi, std::weak_ptr<TimerControlState> owner)
      : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus |
                             Qt::NoDropShadowWindowHint),
        owner_(std::move(owner)) {
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Tells Qt not to clear the background first, so paintEvent must fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    // 140 by 52 pixels at 96 dpi, 210 by 78 at 144. The size is fixed here for the window's whole
    // life.
    const int width = static_cast<int>(dpi * 140 / 96);
    const int height = static_cast<int>(dpi * 52 / 96);
    resize(width, height);
    const double corner = 2 * static_cast<int>(dpi * 10 / 96);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, width + 1, height + 1), corner / 2, corner / 2);
    // The mask cuts the rounded corners out of the window's shape, so painting can stay a plain
    // rectangle fill.
    setMask(QRegion(outline.toFillPolygon().toPolygon()));
    font_.setFamily("DejaVu Sans");
    font_.setPixelSize(static_cast<int>(dpi * 22 / 96));
    font_.setWeight(QFont::DemiBold);
    // A coarse timer may fire 5% early each second: a 3 s countdown must not end at 2.85 s.
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
      // The locked pointer keeps the state alive until the tick has finished, even if the tick
      // tears the window down.
      if (auto s = owner_.lock()) on_timer_tick(*s);
    });
  }

  QTimer& timer() { return timer_; }
  void set_look(int remaining, QColor background, QColor text) {
    remaining_ = remaining;
    background_ = background;
    text_ = text;
    // Just schedules a repaint; the new values appear when paintEvent next runs.
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background_);
    p.setPen(text_);
    p.setFont(font_);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString("%1s").arg(remaining_));
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    if (auto s = owner_.lock()) emit_timer_cancel(*s);
  }

 private:
  std::weak_ptr<TimerControlState> owner_;
  QFont font_;
  QTimer timer_;
  int remaining_ = 0;
  QColor background_, text_;
};

}  // namespace

// The module's countdown, shared with its UI tasks. UI thread only; no lock.
struct TimerControlState {
  std::unique_ptr<TimerWindow> window;
  // Set while the Escape listener is registered; destroy_timer_window needs it to unregister.
  std::optional<std::uint64_t> escape_listener;
  // Seconds left, and the number on display; on_timer_tick lowers it.
  int remaining = 0;
  QColor background, text;
};

namespace {

void destroy_timer_window(TimerControlState& s) {
  KESTROVA_CHECK_UI_THREAD();
  if (s.window) {
    // Stopped at once because the object lives on until the event loop deletes it. A late tick
    // from it would otherwise count down a newer window held by the same state.
    s.window->timer().stop();
    s.window->hide();
    // Later: a click may be tearing it down from inside its own mouse handler.
    s.window.release()->deleteLater();
  }
  // The id is cleared as it is taken, so a second call has nothing to remove and does no harm.
  if (s.escape_listener) remove_key_listener(*std::exchange(s.escape_listener, std::nullopt));
}

void emit_timer_cancel(TimerControlState& s) {
  // A click and an Escape may both arrive for one countdown. The first removes the window, and the
  // second stops here, so a single event goes out.
  if (!s.window) return;
  destroy_timer_window(s);
  emit_event("timer-control:cancel");
}

void on_timer_tick(TimerControlState& s) {
  if (!s.window) return;
  // Compares the value before the decrement: from 3, the ticks show 2, then 1, and the third
  // completes, three full seconds after the start.
  const int old = s.remaining--;
  if (old <= 1) {
    destroy_timer_window(s);
    // Off the screen before the application hears of it: the capture that follows must not show it.
    sync_qt_display();
    emit_event("timer-control:completed");
    return;
  }
  s.window->set_look(s.remaining, s.background, s.text);
}

void fail(TimerControlState& s, const std::string& id, const std::string& message) {
  // Also right when no window or listener exists yet, as the teardown tests for both.
  destroy_timer_window(s);
  Responder::send_error(id, "UI_ERROR", message);
}

void show_timer_window(const std::shared_ptr<TimerControlState>& state, const std::string& id, std::int32_t x,
                       std::int32_t y, int duration, QColor background, QColor text) {
  KESTROVA_CHECK_UI_THREAD();
  TimerControlState& s = *state;
  // X places windows at 16-bit coordinates; beyond them Qt's geometry arithmetic overflows.
  x = std::clamp<std::int32_t>(x, INT16_MIN, INT16_MAX);
  y = std::clamp<std::int32_t>(y, INT16_MIN, INT16_MAX);
  s.remaining = duration;
  s.background = background;
  s.text = text;
  if (s.window) {
    // Moved and restarted from a full second; size and font stay as they were.
    s.window->move(x, y);
    s.window->raise();
    s.window->set_look(s.remaining, background, text);
    s.window->timer().start(1000);
    Responder::send_success(id, Json{{"visible", true}});
    return;
  }
  if (!QGuiApplication::instance()) return fail(s, id, "Failed to create the timer control window");
  auto windows = ui_window_system();
  // Without a window system the size falls back to 96 dpi, and lower densities are raised to it.
  const std::uint32_t dpi = windows ? std::max<std::uint32_t>((*windows)->resource_dpi(), 96) : 96;
  // The state owns the window, so the window gets a weak reference; a strong one would form a
  // cycle and keep both alive.
  s.window = std::make_unique<TimerWindow>(dpi, state);
  s.window->move(x, y);
  s.window->set_look(s.remaining, background, text);
  // winId() makes Qt create the native window now, so the class is set before the window is first
  // shown.
  platform::set_qt_window_class(s.window->winId(), kClassName);
  s.window->timer().start(1000);
  // The weak reference lets an Escape that comes after the state is gone do nothing.
  auto listener = add_key_listener(VirtualKey::Escape, [owner = std::weak_ptr(state)] {
    if (auto s = owner.lock()) emit_timer_cancel(*s);
  });
  // Registered before show(), so a failure here removes a window that never appeared on screen.
  if (!listener) return fail(s, id, listener.error());
  s.escape_listener = *listener;
  s.window->show();
  s.window->raise();
  Responder::send_success(id, Json{{"visible", true}});
}

}  // namespace

TimerControlModule::TimerControlModule(std::shared_ptr<DaemonUiThread> ui)
    : ui_(std::move(ui)), state_(std::make_shared<TimerControlState>()) {}

TimerControlModule::~TimerControlModule() {
  // The window belongs to the UI thread: it takes it down, silently, with the last reference.
  ui_->post([state = std::move(state_)] { destroy_timer_window(*state); });
}

HandlerOutcome TimerControlModule::handle(const Request& request) {
  if (request.method == "show") {
    auto params = read_request_params<TimerShowRequest>(request);
    if (!params) return HandlerOutcome::error(params.error().code, params.error().message);
    // Zero and negative durations become 1, so the countdown lasts at least one second.
    const int duration = params->duration >= 2 ? params->duration : 1;
    // The task may run after this handler has returned, so it takes copies of the id and
    // parameters and a shared reference to the state.
    ui_->post([state = state_, id = request.id, x = params->x, y = params->y, duration,
               background = params->color, text = params->foreground_color] {
      show_timer_window(state, id, x, y, duration, colour_of(background), colour_of(text));
    });
    return HandlerOutcome::deferred();
  }
  if (request.method == "hide") {
    ui_->post([state = state_, id = request.id] {
      // Succeeds with nothing on screen too, and sends no cancel event, unlike a click or Escape.
      destroy_timer_window(*state);
      Responder::send_success(id, Json{{"visible", false}});
    });
    return HandlerOutcome::deferred();
  }
  return unknown_method_error(request.method);
}

}  // namespace kestrova
