#pragma once
// System-wide hotkeys on X11: passive key grabs on the root window over a connection of their own. A
// hotkey is registered under an id of the caller's choosing with a modifier set and a key named by its
// UI Events code ("KeyA", "Digit2", "F5"); it is grabbed for every key code that carries the key's symbol,
// and also with Caps Lock and Num Lock on (Num Lock's modifier is read from the server's modifier map).
// A combination held down counts once: XKB's detectable auto-repeat is asked for, and a repeated press
// is ignored until the release.
//
// Thread-safety: one object is used by one thread (the "native-shell" thread); nothing is shared.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrova::platform {

class WakeEvent;

// Modifier bits, as the application's accelerators use them; a combination is their OR (no bit: none).
enum class HotkeyModifier : std::uint8_t { Alt = 1, Control = 2, Shift = 4, Super = 8 };

[[nodiscard]] constexpr HotkeyModifier operator|(HotkeyModifier a, HotkeyModifier b) {
  return static_cast<HotkeyModifier>(std::to_underlying(a) | std::to_underlying(b));
}
[[nodiscard]] constexpr HotkeyModifier operator&(HotkeyModifier a, HotkeyModifier b) {
  return static_cast<HotkeyModifier>(std::to_underlying(a) & std::to_underlying(b));
}
constexpr HotkeyModifier& operator|=(HotkeyModifier& a, HotkeyModifier b) {
  return a = a | b;
}
// Whether `set` holds every bit of `bits`.
[[nodiscard]] constexpr bool has(HotkeyModifier set, HotkeyModifier bits) {
  return (set & bits) == bits;
}

// The X key symbol of a UI Events key code; 0 for a name it does not know.
[[nodiscard]] std::uint32_t keysym_for_key_code(std::string_view key_code);

class GlobalHotkeys {
 public:
  // Connects to $DISPLAY. The error says why no connection could be made.
  [[nodiscard]] static std::expected<std::unique_ptr<GlobalHotkeys>, std::string> open();
  ~GlobalHotkeys();
  GlobalHotkeys(const GlobalHotkeys&) = delete;
  GlobalHotkeys& operator=(const GlobalHotkeys&) = delete;

  // Grabs the combination. Fails (grabbing nothing) when the key has no key code on this keyboard or
  // another client holds one of the grabs ("BadAccess ..."); registering a taken id fails too.
  [[nodiscard]] std::expected<void, std::string> register_hotkey(std::uint32_t id, HotkeyModifier modifiers,
                                                                 std::string_view key_code);
  // Releases the grabs of `id`; an unknown id fails.
  [[nodiscard]] std::expected<void, std::string> unregister_hotkey(std::uint32_t id);

  // Blocks until the server has sent something or `wake` is signalled (and clears it). False once the
  // connection is lost: no hotkey can fire any more.
  [[nodiscard]] bool wait(const WakeEvent& wake);

  // Reads every event that has arrived; the registered hotkeys pressed since the last call, in order,
  // each press of a held combination once.
  struct Press {
    std::uint32_t id = 0;
    std::uint32_t time = 0;  // the X server time of the key press (milliseconds, wrapping)
  };
  [[nodiscard]] std::vector<Press> take_presses();

 private:
  struct State;
  explicit GlobalHotkeys(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::platform
