#pragma once
// The native shell: the tray icon and the system-wide hotkeys. The "native-shell" thread owns the
// hotkeys (its own X connection, woken by an eventfd); the tray icon is Qt's and lives on the main
// thread. Both report through one event channel that the main thread drains
// (`run_native_shell_event_loop`); the main thread commands them through `NativeShell::send`.
//
// Everything here is main thread only, except the thread body and the channels.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/config/settings_config.h"
#include "app/context/shell_services.h"
#include "app/shortcuts/shortcut_text.h"
#include "app/update/update_status.h"
#include "common/sync/wake_channel.h"
#include "platform/thread/joinable_thread.h"

class QObject;

namespace kestrova {

struct AppContext;
class TrayIcon;

// What the tray icon and its menu show.
struct TrayMenuState {
  TrayUpdateStatus update_status;
  bool desktop_icons_hidden = false;  // the application keeps the desktop icons hidden
  bool recording = false;             // a recording runs: the tooltip says a click stops it
  bool dark = false;                  // the application's theme is dark: the icon is drawn white
  bool operator==(const TrayMenuState&) const = default;
};

// The state of the tray now: from `settings`, the update status and the application's flags.
[[nodiscard]] TrayMenuState tray_menu_state(const SettingsConfig& settings, TrayUpdateStatus update_status);

struct NativeShellEvent {
  enum class Kind : std::uint32_t {
    HotkeyIntent = 0,
    HotkeyIntentAtTray = 1,
    TrayClick = 2,
    PreRecordingEscape = 3
  };
  Kind kind = Kind::HotkeyIntent;
  std::optional<TrayAnchor> bounds;  // physical pixels
  TrayIntent intent = TrayIntent::AllInOne;
  // The X server time of the key press behind a hotkey; 0 when unknown. Qt's own connection never sees
  // these presses, so the windows they open are shown at this time (see `note_user_event_time`).
  std::uint32_t user_time = 0;
};

using NativeShellEventSender = WakeSender<NativeShellEvent>;
using NativeShellEventReceiver = WakeReceiver<NativeShellEvent>;

// Commands. The tray ones are carried out on the main thread, the hotkey ones on the thread; each side
// in the order sent.
struct UpdateTray {
  TrayMenuState state;  // creates the icon when there is none, else updates its image and tooltip
};
struct SetTrayVisible {
  bool visible = true;  // false removes the icon; true shows one that exists (none comes back)
};
struct SetHotkeys {
  std::vector<HotkeyBinding> hotkeys;  // replaces every registered hotkey
};
struct SetPreRecordingEscape {
  bool enabled = false;  // plain Escape as a hotkey while a recording counts down
};
using NativeShellCommand = std::variant<UpdateTray, SetTrayVisible, SetHotkeys, SetPreRecordingEscape>;
using HotkeyCommand = std::variant<SetHotkeys, SetPreRecordingEscape>;

// The "native-shell" thread's body: registers `hotkeys`, calls `ready` (once it can be woken), then
// turns hotkey presses into events and carries out `commands` until `stop` is requested. Without an X
// display it logs "[hotkey] manager unavailable: {}" and only serves commands (which then do nothing).
struct NativeShellThreadArgs {
  std::vector<HotkeyBinding> hotkeys;
  NativeShellEventSender events;
  std::shared_ptr<WakeChannel<HotkeyCommand>> commands;  // this thread is the receiver
  std::function<void()> ready;
};
void run_native_shell(std::stop_token stop, NativeShellThreadArgs args);

class NativeShell {
 public:
  // Main thread. Starts the thread and the tray icon (from `initial`) and waits up to 5 s for the thread
  // to report; a thread that does not report still gets its commands queued, but is not woken for them.
  // A thread that cannot start leaves the hotkeys out; the tray works all the same.
  NativeShell(const TrayMenuState& initial, std::vector<HotkeyBinding> hotkeys,
              NativeShellEventSender events);
  ~NativeShell();  // stops and joins the thread, removes the tray icon
  NativeShell(const NativeShell&) = delete;
  NativeShell& operator=(const NativeShell&) = delete;

  // Main thread.
  void send(NativeShellCommand command);
  // The tray icon's rectangle in physical pixels, while there is an icon whose place is known.
  [[nodiscard]] std::optional<TrayAnchor> tray_anchor() const;
  [[nodiscard]] bool tray_icon_exists() const;

 private:
  std::shared_ptr<WakeChannel<HotkeyCommand>> commands_;
  std::unique_ptr<TrayIcon> tray_;
  platform::JoinableThread thread_;
};

// Start-up's native-shell step: the initial state and hotkeys from `settings`, the icon removed again
// when `hideMenuBarIcon` is on, the shell installed in `context`, and its events drained on the main
// thread from now on.
void start_native_shell(AppContext& context, const SettingsConfig& settings);

// Sends the tray its current state and the hotkeys their current list; nothing without a native shell.
void refresh_tray_menu(AppContext& context);

// Main thread. Hotkeys run their intent (with the tray icon's bounds when it has a place), tray clicks open
// the tray menu, the pre-recording Escape closes the recording control. Ends, dropping the receiver, when
// `owner` is destroyed.
void run_native_shell_event_loop(AppContext& context, QObject* owner, NativeShellEventReceiver receiver);

}  // namespace kestrova
