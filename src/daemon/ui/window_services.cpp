#include "daemon/ui/window_services.h"

#include <vector>

#include <fmt/format.h>
#include <QSocketNotifier>

#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

struct KeyListener {
  VirtualKey virtual_key;
  KeyCallback callback;
  std::uint64_t id;
};

// UI thread only; no lock.
struct UiWindowState {
  std::unique_ptr<platform::XWindowSystem> windows;
  std::unique_ptr<QSocketNotifier> notifier;  // readable X connection -> dispatch_key_presses
  std::vector<KeyListener> key_listeners;
  std::function<void(XWindowId)> window_change_handler;
  std::uint64_t next_listener_id = 0;
  bool observing = false;
};

UiWindowState& ui_state() {
  KESTROVA_CHECK_UI_THREAD();
  static auto* s = new UiWindowState;  // lives with the UI thread, which lives with the process
  return *s;
}

}  // namespace

std::expected<platform::XWindowSystem*, std::string> ui_window_system() {
  auto& s = ui_state();
  if (!s.windows) {
    auto opened = platform::XWindowSystem::open();
    if (!opened) return std::unexpected(opened.error());
    s.windows = std::move(*opened);
    s.notifier = std::make_unique<QSocketNotifier>(s.windows->fd(), QSocketNotifier::Read);
    QObject::connect(s.notifier.get(), &QSocketNotifier::activated, [] { dispatch_key_presses(); });
  }
  return s.windows.get();
}

std::expected<std::uint64_t, std::string> add_key_listener(VirtualKey key, std::function<void()> callback) {
  auto& s = ui_state();
  if (!s.observing) {
    auto windows = ui_window_system();
    if (!windows) return std::unexpected(fmt::format("Failed to install keyboard hook: {}", windows.error()));
    if (auto ok = (*windows)->observe_keys(true); !ok) {
      return std::unexpected(fmt::format("Failed to install keyboard hook: {}", ok.error()));
    }
    s.observing = true;
  }
  std::uint64_t id = s.next_listener_id++;
  s.key_listeners.push_back({key, std::make_shared<std::function<void()>>(std::move(callback)), id});
  return id;
}

void remove_key_listener(std::uint64_t id) {
  auto& s = ui_state();
  std::erase_if(s.key_listeners, [&](const KeyListener& l) { return l.id == id; });
  if (s.key_listeners.empty() && s.observing && s.windows) {
    (void)s.windows->observe_keys(false);
    s.observing = false;
  }
}

void dispatch_key_presses() {
  auto& s = ui_state();
  if (!s.windows) return;
  for (VirtualKey key : s.windows->take_key_presses()) {
    // Callbacks may remove listeners (their own included): call a copy.
    std::vector<KeyCallback> matching;
    for (const KeyListener& l : s.key_listeners) {
      if (l.virtual_key == key) matching.push_back(l.callback);
    }
    for (const KeyCallback& callback : matching) (*callback)();
  }
  for (XWindowId window : s.windows->take_window_changes()) {
    if (auto handler = s.window_change_handler) handler(window);  // a copy: it may replace itself
  }
}

void set_window_change_handler(std::function<void(XWindowId)> handler) {
  ui_state().window_change_handler = std::move(handler);
}

}  // namespace kestrova
