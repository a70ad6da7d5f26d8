// The "native-shell" thread: the global hotkeys over their own X connection.

#include <map>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "app/shell/native_shell.h"
#include "app/shortcuts/accelerator.h"
#include "platform/io/fd.h"
#include "platform/io/wake_event.h"
#include "platform/x11/global_hotkeys.h"

namespace kestrova {
namespace {

// The thread's own state; nothing else touches it.
struct HotkeyState {
  std::unique_ptr<platform::GlobalHotkeys> manager;  // none: no hotkey ever fires
  // Holds the same ids as `intents`; the pre-recording Escape is in neither.
  std::vector<std::uint32_t> registered;             // registration order
  std::map<std::uint32_t, TrayIntent> intents;       // hotkey id -> intent
  std::optional<std::uint32_t> escape_slot;          // the pre-recording Escape, while registered
};

// The accelerator's Modifier bits as the hotkey layer's.
platform::HotkeyModifier hotkey_modifiers(std::uint8_t modifiers) {
  using platform::HotkeyModifier;
  // Starts from no modifiers, and bits outside the listed pairs are ignored. A mask of Control and
  // Shift matches the second and third pair and gives just those two.
  HotkeyModifier set{};
  constexpr std::pair<Modifier, HotkeyModifier> kBits[] = {{Modifier::Alt, HotkeyModifier::Alt},
                                                           {Modifier::Control, HotkeyModifier::Control},
                                                           {Modifier::Shift, HotkeyModifier::Shift},
                                                           {Modifier::Super, HotkeyModifier::Super}};
  for (const auto& [bit, modifier] : kBits) {
    if ((modifiers & std::to_underlying(bit)) != 0) set |= modifier;
  }
  return set;
}

// Needs a manager; the callers return early without one.
std::expected<void, std::string> register_accelerator(HotkeyState& state, std::uint32_t id,
                                                      const Accelerator& accelerator) {
  return state.manager->register_hotkey(id, hotkey_modifiers(accelerator.modifiers),
                                        key_code_name(accelerator.key));
}

// Replaces the whole list: the old hotkeys are released first, so that a combination found in both
// lists can be registered again. A failure on one hotkey is logged and the rest go on. The
// pre-recording Escape's slot is not touched.
void sync_global_hotkeys(HotkeyState& state, const std::vector<HotkeyBinding>& hotkeys) {
  if (!state.manager) return;
  for (std::uint32_t id : state.registered) {
    if (auto done = state.manager->unregister_hotkey(id); !done) {
      fmt::print(stderr, "[hotkey] unregister failed: {}\n", done.error());
    }
  }
  state.registered.clear();
  state.intents.clear();
  for (const HotkeyBinding& binding : hotkeys) {
    auto accelerator = parse_accelerator(binding.accelerator);
    if (!accelerator) {
      fmt::print(stderr, "[hotkey] unsupported accelerator {} for {}\n", binding.accelerator,
                 tray_intent_id(binding.intent));
      continue;
    }
    const std::uint32_t id = hotkey_id(*accelerator);
    // An accelerator that failed to register is not in `intents`, so a later binding of it gets
    // its own try.
    if (state.intents.contains(id)) continue;  // the first binding of a combination wins
    if (auto done = register_accelerator(state, id, *accelerator); !done) {
      fmt::print(stderr, "[hotkey] register {} failed: {}\n", binding.accelerator, done.error());
      continue;
    }
    // Entered after success only, so that the next sync does not try to release a hotkey that was
    // never registered.
    state.intents.emplace(id, binding.intent);
    state.registered.push_back(id);
  }
}

// `escape_slot` records a registration that succeeded, so enabling twice registers once, and
// disabling without one does nothing. After a failed registration the slot stays empty and the
// next enabling call tries again.
void set_pre_recording_escape(HotkeyState& state, bool enabled) {
  if (!state.manager) return;
  const Accelerator escape{0, Key::Escape};
  if (enabled) {
    if (state.escape_slot) return;
    const std::uint32_t id = hotkey_id(escape);
    if (auto done = register_accelerator(state, id, escape); !done) {
      fmt::print(stderr, "[hotkey] register pre-recording Escape failed: {}\n", done.error());
      return;
    }
    state.escape_slot = id;
  } else if (state.escape_slot) {
    if (auto done = state.manager->unregister_hotkey(*state.escape_slot); !done) {
      fmt::print(stderr, "[hotkey] unregister pre-recording Escape failed: {}\n", done.error());
      // The slot is kept, so presses are still recognised as Escape and a later call can try the
      // release again.
      return;
    }
    state.escape_slot.reset();
  }
}

void send_event(const NativeShellEventSender& events, NativeShellEvent event) {
  if (!events.send(std::move(event))) fmt::print(stderr, "[native] event channel closed\n");
}

void forward_presses(HotkeyState& state, const NativeShellEventSender& events) {
  for (const auto& [id, time] : state.manager->take_presses()) {
    // Tested before the intents, so while the slot is set its id means the pre-recording Escape.
    if (state.escape_slot && id == *state.escape_slot) {
      send_event(events, NativeShellEvent{.kind = NativeShellEvent::Kind::PreRecordingEscape,
                                          .bounds = std::nullopt});
      continue;
    }
    auto it = state.intents.find(id);
    if (it == state.intents.end()) {
      fmt::print(stderr, "[hotkey] unmapped id {}\n", id);
      continue;
    }
    // The tray icon's place is known on the main thread, which adds it.
    send_event(events, NativeShellEvent{.kind = NativeShellEvent::Kind::HotkeyIntent,
                                        .bounds = std::nullopt,
                                        .intent = it->second,
                                        .user_time = time});
  }
}

}  // namespace

void run_native_shell(std::stop_token stop, NativeShellThreadArgs args) {
  auto wake = platform::WakeEvent::create();
  if (!wake) {
    // Nothing could wake this thread for a command or the stop: it ends, and the hotkeys with it.
    fmt::print(stderr, "[native] cannot create the wake-up event: {}\n", platform::errno_text(wake.error()));
    // Returning destroys the arguments and with them `ready`, which ends the constructor's wait
    // early.
    return;
  }
  // Shared with the channel's wake function and the stop callback, since the channel can outlive
  // this function.
  auto shared_wake = std::make_shared<platform::WakeEvent>(std::move(*wake));
  // Wake function, stop callback, then `ready`: once the constructor goes on, a command or a stop
  // can already wake the thread. The X connection is opened after that, so `ready` says nothing
  // about whether the hotkeys work.
  args.commands->set_wake([shared_wake] { shared_wake->signal(); });
  // A stop requested before this point runs the callback at once, so the signal is not missed.
  std::stop_callback on_stop(stop, [shared_wake] { shared_wake->signal(); });
  if (args.ready) args.ready();

  HotkeyState state;
  if (auto manager = platform::GlobalHotkeys::open(); manager) {
    state.manager = std::move(*manager);
  } else {
    fmt::print(stderr, "[hotkey] manager unavailable: {}\n", manager.error());
  }
  sync_global_hotkeys(state, args.hotkeys);

  while (!stop.stop_requested()) {
    if (state.manager) {
      if (!state.manager->wait(*shared_wake)) {
        fmt::print(stderr, "[hotkey] the X connection was lost; hotkeys are off\n");
        // Drops the manager and the ids together, so later commands return early and the loop
        // waits on the event alone.
        state = HotkeyState{};
        continue;
      }
      // Presses are mapped before commands run, so those already taken in are not looked up in a
      // list that replaces theirs.
      forward_presses(state, args.events);
    } else {
      shared_wake->wait();
    }
    for (HotkeyCommand& command : args.commands->drain()) {
      if (auto* set = std::get_if<SetHotkeys>(&command)) {
        sync_global_hotkeys(state, set->hotkeys);
      } else if (auto* escape = std::get_if<SetPreRecordingEscape>(&command)) {
        set_pre_recording_escape(state, escape->enabled);
      }
    }
  }
  // From here on, sends are dropped rather than queued for a thread that no longer reads them.
  args.commands->close();
}

}  // namespace kestrova
