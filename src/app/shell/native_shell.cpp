/*
 * Joins the tray icon on the main thread to the thread that holds the hotkeys. `NativeShell::send`
 * applies tray changes at once and queues hotkey changes for the thread. Events from both sides
 * come back over one channel to the pump, which acts on them on the main thread.
 * `start_native_shell` builds and connects these parts; `refresh_tray_menu` later pushes fresh
 * state to both sides.
 */
#include "app/shell/native_shell.h"

#include <chrono>

#include <fmt/format.h>
#include <QApplication>
#include <QObject>

#include "app/capture/desktop_icons.h"
#include "app/config/settings_store.h"
#include "app/context/app_context.h"
#include "app/runtime/main_thread.h"
#include "app/shell/tray_icon.h"
#include "app/shell/update_service.h"
#include "app/theme/theme.h"
#include "app/ui/window_chrome.h"
#include "app/windows/recording_control/recording_control.h"
#include "common/sync/channel.h"
#include "common/sync/thread_check.h"

namespace kestrova {
namespace {

constexpr auto kReadyWait = std::chrono::seconds(5);

// Lives on the main thread as a child of its owner; owns the receiver, so its destruction closes the
// channel before a queued drain could reach a deleted object.
class NativeShellEventPump : public QObject {
 public:
  NativeShellEventPump(QObject* parent, AppContext& context, NativeShellEventReceiver receiver)
      : QObject(parent), context_(context), receiver_(std::move(receiver)) {
    // Events are handled in a queued call on the main thread, not inside the sender's call, which
    // may come from the hotkey thread.
    receiver_.set_wake([this] { post_to(this, [this] { drain(); }); });
  }

 private:
  void drain() {
    // One wake-up may stand for several events, so the whole queue is taken.
    for (NativeShellEvent& event : receiver_.drain()) handle(event);
  }

  void handle(NativeShellEvent& event) {
    switch (event.kind) {
      case NativeShellEvent::Kind::HotkeyIntent:
      case NativeShellEvent::Kind::HotkeyIntentAtTray: {
        // Bounds already in the event are kept. When the icon's place is unknown they stay empty
        // and the intent runs all the same.
        if (!event.bounds && context_.native_shell) event.bounds = context_.native_shell->tray_anchor();
        context_.trace.line("hotkey", tray_intent_id(event.intent));
        if (event.user_time != 0) context_.trace.line("user-time", std::to_string(event.user_time));
        context_.services.dispatch_capture_action(context_, event.intent,
                                                  IntentEvent{event.bounds, event.user_time});
        break;
      }
      case NativeShellEvent::Kind::TrayClick:
        context_.trace.line("tray", event.bounds
                                        ? fmt::format("click {} {} {} {}", event.bounds->x, event.bounds->y,
                                                      event.bounds->width, event.bounds->height)
                                        : std::string("click"));
        context_.services.open_tray_menu(context_, event.bounds);
        break;
      case NativeShellEvent::Kind::PreRecordingEscape:
        context_.trace.line("hotkey", "pre-recording-escape");
        close_recording_control(context_);
        break;
    }
  }

  AppContext& context_;                // outlives the event loop
  NativeShellEventReceiver receiver_;  // main thread
};

}  // namespace

// The settings argument is not read: the flags are the application's state at the moment of the
// call, so a result goes stale and has to be built anew for an update.
TrayMenuState tray_menu_state(const SettingsConfig&, TrayUpdateStatus update_status) {
  return TrayMenuState{.update_status = std::move(update_status),
                       .desktop_icons_hidden = desktop_icons_hidden(),
                       .recording = recording_is_active(),
                       .dark = current_theme_mode() == ThemeMode::Dark};
}

// The icon gets a copy of the sender before the body moves the original into the thread's
// arguments; the other way round, the icon would receive a moved-from sender. The command channel
// is shared with the thread, so it lasts as long as either side holds it.
NativeShell::NativeShell(const TrayMenuState& initial, std::vector<HotkeyBinding> hotkeys,
                         NativeShellEventSender events)
    : commands_(std::make_shared<WakeChannel<HotkeyCommand>>()), tray_(std::make_unique<TrayIcon>(events)) {
  KESTROVA_CHECK_UI_THREAD();
  auto ready = make_channel<bool>();
  // Shared so that the `ready` callable can be copied, which std::function requires of its target.
  auto ready_sender = std::make_shared<ChannelSender<bool>>(std::move(ready.sender));
  NativeShellThreadArgs args{.hotkeys = std::move(hotkeys),
                             .events = std::move(events),
                             .commands = commands_,
                             .ready = [ready_sender] { ready_sender->send(true); }};
  auto started = platform::start_joinable_thread(
      "native-shell",
      [args = std::move(args)](std::stop_token stop) mutable { run_native_shell(stop, std::move(args)); });
  if (started) {
    thread_ = std::move(*started);
    // A thread that ends first drops the sender, which ends the wait too.
    ready_sender.reset();
    (void)ready.receiver.receive(kReadyWait);
  } else {
    fmt::print(stderr, "[native] cannot start the native-shell thread: {}\n", started.error());
  }
  // Done whether or not the thread started: the icon does not depend on it.
  tray_->update(initial);
}

NativeShell::~NativeShell() {
  // The stop request also signals the thread's wake-up event through its stop callback, so the
  // join need not wait for a key press.
  thread_.request_stop();
  thread_.join();
}

// Tray commands take effect before this returns, hotkey commands when the thread next drains its
// queue, so a tray change sent after a hotkey change can show first.
void NativeShell::send(NativeShellCommand command) {
  KESTROVA_CHECK_UI_THREAD();
  if (auto* update = std::get_if<UpdateTray>(&command)) {
    tray_->update(update->state);
  } else if (auto* visible = std::get_if<SetTrayVisible>(&command)) {
    tray_->set_visible(visible->visible);
  } else if (auto* hotkeys = std::get_if<SetHotkeys>(&command)) {
    commands_->send(std::move(*hotkeys));  // dropped when the thread has gone
  } else if (auto* escape = std::get_if<SetPreRecordingEscape>(&command)) {
    commands_->send(*escape);
  }
}

std::optional<TrayAnchor> NativeShell::tray_anchor() const {
  return tray_->anchor();
}

bool NativeShell::tray_icon_exists() const {
  return tray_->exists();
}

void start_native_shell(AppContext& context, const SettingsConfig& settings) {
  KESTROVA_CHECK_UI_THREAD();
  if (context.app) track_user_input_times(*context.app);
  auto [sender, receiver] = make_wake_channel<NativeShellEvent>();
  auto shell = std::make_shared<NativeShell>(
      tray_menu_state(settings, tray_update_status(read_update_status(context))),
      build_global_hotkeys(settings), sender);
  // The icon was made a moment ago; a hidden one goes at once, the hotkeys stay.
  if (settings.general.hide_menu_bar_icon) shell->send(SetTrayVisible{false});
  // Installed before the pump is made, so that a handled event finds the shell and can ask it for
  // the tray's bounds.
  context.native_shell = std::move(shell);
  context.trace.line("startup", "native-shell");
  run_native_shell_event_loop(context, context.app, std::move(receiver));
}

void refresh_tray_menu(AppContext& context) {
  if (!context.native_shell) return;
  context.trace.line("tray", "refresh");
  // One copy serves both commands, so the tray state and the hotkeys are built from the same
  // settings.
  const SettingsConfig settings = settings_snapshot(context.state.settings);
  context.native_shell->send(
      UpdateTray{tray_menu_state(settings, tray_update_status(read_update_status(context)))});
  context.native_shell->send(SetHotkeys{build_global_hotkeys(settings)});
}

void run_native_shell_event_loop(AppContext& context, QObject* owner, NativeShellEventReceiver receiver) {
  // Qt deletes a child with its parent, so `owner` frees the pump and no pointer is kept here.
  new NativeShellEventPump(owner, context, std::move(receiver));
}

}  // namespace kestrova
