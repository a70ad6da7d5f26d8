#pragma once
// The services every daemon window uses, owned by the daemon UI thread: popup windows on the UI
// thread's X connection, and the key listeners (a global key observer that never swallows a key).
//
// UI thread only (checked in debug builds; callers are UI tasks and listener callbacks). The state is a
// `WindowServices` that the UI thread object makes with the Qt application and destroys before it; while
// it exists the functions below act on it, and without one they fail or do nothing.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "platform/x11/ui_windows.h"

namespace kestrova {

using platform::VirtualKey;
using platform::XWindowId;

// The calling thread's services from construction to destruction (one per thread). Destruction stops the
// key observation and closes the connection.
class WindowServices {
 public:
  WindowServices();
  ~WindowServices();
  WindowServices(const WindowServices&) = delete;
  WindowServices& operator=(const WindowServices&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The UI thread's window system, opened on first use; error text when no X display answers (or when the
// thread has no services).
[[nodiscard]] std::expected<platform::XWindowSystem*, std::string> ui_window_system();

using KeyCallback = std::shared_ptr<std::function<void()>>;

// Calls `callback` for every press of `key` anywhere on the display (the key still reaches the focused
// application). The first listener starts the observation; error "Failed to install keyboard hook: {}".
[[nodiscard]] std::expected<std::uint64_t, std::string> add_key_listener(VirtualKey key,
                                                                         std::function<void()> callback);
// Removes that listener; the observation stops with the last one.
void remove_key_listener(std::uint64_t id);
// Called with every window watched through `XWindowSystem::watch_window` that changed (moved, resized,
// mapped, unmapped, destroyed, reparented, a property set). One handler; an empty one removes it.
void set_window_change_handler(std::function<void(XWindowId)> handler);
// Called with every pointer event of popups that take the pointer. One handler; an empty one removes it.
void set_pointer_handler(std::function<void(const platform::PointerEvent&)> handler);
// Sends everything Qt queued on its own X connection (our Qt windows' unmaps) and waits for the server, so
// a capture that follows never sees them. Nothing without an X display.
void sync_qt_display();
// Runs the listeners of key presses and window changes already received (after the UI thread talked to the
// server).
void dispatch_key_presses();

}  // namespace kestrova
