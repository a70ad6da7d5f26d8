#pragma once
// Accelerator texts as hotkeys: "ctrl + shift + a" parses to Control, Shift and KeyA. Keys are named by
// the UI Events key codes ("KeyA", "Digit4", "F5", "ArrowUp"); the global hotkey layer turns those into
// the display server's key codes. The text format is the one stored in config.json: every text that
// `keystroke_to_accelerator` writes parses again.
//
// Thread-safety: free functions, no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Modifier bits; a set is their OR.
enum class Modifier : std::uint8_t { Alt = 1, Control = 2, Shift = 4, Super = 8 };

enum class Key : std::uint8_t {
  // clang-format off
  Digit0, Digit1, Digit2, Digit3, Digit4, Digit5, Digit6, Digit7, Digit8, Digit9,
  KeyA, KeyB, KeyC, KeyD, KeyE, KeyF, KeyG, KeyH, KeyI, KeyJ, KeyK, KeyL, KeyM,
  KeyN, KeyO, KeyP, KeyQ, KeyR, KeyS, KeyT, KeyU, KeyV, KeyW, KeyX, KeyY, KeyZ,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
  Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp, PageDown,
  ArrowUp, ArrowDown, ArrowLeft, ArrowRight, PrintScreen,
  Equal, Minus, BracketLeft, BracketRight, Backslash, Semicolon, Quote, Comma, Period, Slash, Backquote,
  // clang-format on
};

// The UI Events code of `key` ("KeyA", "Digit4", "Enter").
[[nodiscard]] std::string_view key_code_name(Key key);

struct Accelerator {
  std::uint8_t modifiers = 0;  // OR of Modifier bits
  Key key = Key::Digit0;
  bool operator==(const Accelerator&) const = default;
};

// A hotkey's identity: the same modifiers and key are the same hotkey however the text spelled them.
[[nodiscard]] constexpr std::uint32_t hotkey_id(const Accelerator& a) {
  return (static_cast<std::uint32_t>(a.modifiers) << 16) | static_cast<std::uint32_t>(a.key);
}

// Tokens are split at '+', trimmed, empty ones dropped; the last is the key, the others modifier words
// ("alt"/"option", "ctrl"/"control", "shift", "cmd"/"command"/"super"/"meta", and the CommandOrControl
// forms, which mean Control). Any unknown word or key name: none.
[[nodiscard]] std::optional<Accelerator> parse_accelerator(std::string_view text);

// A keystroke as a shortcut field records it: the UI's key name, lower-case ("a", "f5", "enter",
// "escape", "shift"), and the modifiers held.
struct RecordedKeystroke {
  std::string key;
  bool control = false;
  bool alt = false;
  bool shift = false;
  bool platform = false;  // the Super (Windows) key
  bool function = false;
};

enum class KeystrokeMode : std::uint8_t { Shortcut, SingleKey };

// The accelerator text to store for a keystroke, or none (a lone modifier, Escape, no modifier held in
// `Shortcut` mode, anything but one letter or digit in `SingleKey` mode, or a key no hotkey can use).
// The Super key is written "Super", which reads back as Super.
[[nodiscard]] std::optional<std::string> keystroke_to_accelerator(const RecordedKeystroke& keystroke,
                                                                  KeystrokeMode mode);

}  // namespace kestrova
