/*
 * Keeps the UI thread's X connection and routes the events it delivers to key listeners and two
 * single handlers. A WindowServices object publishes its state through a thread-local pointer, and
 * the free functions find it there. The connection opens on the first request for the window
 * system; a socket notifier on it then calls dispatch_key_presses from the Qt event loop. Key
 * observation runs only while listeners are registered.
 */
#include "daemon/ui/window_services.h"

#include <vector>

#include <fmt/format.h>
#include <QGuiApplication>
#include <QSocketNotifier>

#include "common/sync/thread_check.h"
#include "daemon/trace/trace_log.h"
#include "platform/x11/x_sync.h"

namespace kestrova {
namespace {

struct KeyListener {
  VirtualKey virtual_key;
  KeyCallback callback;
  std::uint64_t id;
};

}  // namespace

// UI thread only; no lock.
struct WindowServices::State {
  std::unique_ptr<platform::XWindowSystem> windows;
  std::unique_ptr<QSocketNotifier> notifier;  // readable X connection -> dispatch_key_presses
  std::vector<KeyListener> key_listeners;
  std::function<void(XWindowId)> window_change_handler;
  std::function<void(const platform::PointerEvent&)> pointer_handler;
  std::uint64_t next_listener_id = 0;
  bool observing = false;
};

namespace {

// The services of this thread; set and cleared by their owner on this thread.
thread_local WindowServices::State* bound_state = nullptr;

// Null means no WindowServices exists on this thread; the functions below turn that into an error
// or do nothing.
WindowServices::State* ui_state() {
  KESTROVA_CHECK_UI_THREAD();
  return bound_state;
}

}  // namespace

WindowServices::WindowServices() : state_(std::make_unique<State>()) {
  KESTROVA_CHECK_UI_THREAD();
  if (bound_state) thread_check_failed("one WindowServices per thread", __FILE__, __LINE__);
  bound_state = state_.get();
}

WindowServices::~WindowServices() {
  KESTROVA_CHECK_UI_THREAD();
  // Cleared first, so a call arriving during the teardown finds no services instead of a
  // half-destroyed state.
  bound_state = nullptr;
  // The notifier watches the connection's descriptor, so it must go before the window system that
  // owns the connection.
  state_->notifier.reset();
  if (state_->observing && state_->windows) (void)state_->windows->observe_keys(false);
}

std::expected<platform::XWindowSystem*, std::string> ui_window_system() {
  auto* state = ui_state();
  if (!state) return std::unexpected(std::string("The daemon UI thread has no window services"));
  auto& s = *state;
  // A failed open stores nothing, so the next call tries again.
  if (!s.windows) {
    auto opened = platform::XWindowSystem::open();
    if (!opened) return std::unexpected(opened.error());
    s.windows = std::move(*opened);
    // Fires only for unread data on the socket. Events that another X call has already read in
    // need a direct dispatch_key_presses call.
    s.notifier = std::make_unique<QSocketNotifier>(s.windows->fd(), QSocketNotifier::Read);
    QObject::connect(s.notifier.get(), &QSocketNotifier::activated, [] { dispatch_key_presses(); });
  }
  return s.windows.get();
}

std::expected<std::uint64_t, std::string> add_key_listener(VirtualKey key, std::function<void()> callback) {
  auto* state = ui_state();
  if (!state) return std::unexpected(std::string("Failed to install keyboard hook: no window services"));
  auto& s = *state;
  if (!s.observing) {
    auto windows = ui_window_system();
    if (!windows) return std::unexpected(fmt::format("Failed to install keyboard hook: {}", windows.error()));
    if (auto ok = (*windows)->observe_keys(true); !ok) {
      return std::unexpected(fmt::format("Failed to install keyboard hook: {}", ok.error()));
    }
    // Set only after the observation started, so a failure leaves no listener behind and the next
    // add retries.
    s.observing = true;
  }
  std::uint64_t id = s.next_listener_id++;
  // The callback is shared so that a dispatch in progress can keep it alive after its listener is
  // removed.
  s.key_listeners.push_back({key, std::make_shared<std::function<void()>>(std::move(callback)), id});
  return id;
}

void remove_key_listener(std::uint64_t id) {
  auto* state = ui_state();
  if (!state) return;
  auto& s = *state;
  std::erase_if(s.key_listeners, [&](const KeyListener& l) { return l.id == id; });
  if (s.key_listeners.empty() && s.observing && s.windows) {
    (void)s.windows->observe_keys(false);
    s.observing = false;
  }
}

void dispatch_key_presses() {
  auto* state = ui_state();
  if (!state || !state->windows) return;
  auto& s = *state;
  for (VirtualKey key : s.windows->take_key_presses()) {
    // Callbacks may remove listeners (their own included): call a copy.
    std::vector<KeyCallback> matching;
    // Matched anew for each press: if A and B listen to one key and A removes B, B still gets this
    // press but not the next one in the batch.
    for (const KeyListener& l : s.key_listeners) {
      if (l.virtual_key == key) matching.push_back(l.callback);
    }
    if (trace_enabled())
      trace_log(fmt::format("key {:#x} to {} listeners", static_cast<std::uint32_t>(key), matching.size()));
    for (const KeyCallback& callback : matching) (*callback)();
  }
  for (XWindowId window : s.windows->take_window_changes()) {
    if (auto handler = s.window_change_handler) handler(window);  // a copy: it may replace itself
  }
  for (const platform::PointerEvent& event : s.windows->take_pointer_events()) {
    if (auto handler = s.pointer_handler) handler(event);
  }
}

void set_pointer_handler(std::function<void(const platform::PointerEvent&)> handler) {
  if (auto* state = ui_state()) state->pointer_handler = std::move(handler);
}

void set_window_change_handler(std::function<void(XWindowId)> handler) {
  if (auto* state = ui_state()) state->window_change_handler = std::move(handler);
}

void sync_qt_display() {
  // The interface is null when Qt runs on a platform other than xcb, such as offscreen.
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    platform::sync_x_connection(x11->connection());
}

}  // namespace kestrova
