#pragma once
// One mapping from a key press to the keystroke the shortcut fields, the editor's key bindings and the
// video editor read: the UI's lower-case key name ("a", "7", "f5", "enter", "up", "=", "shift") and the
// modifiers held. A shifted character is named by its key: Shift+= is "=" with Shift, Shift+1 is "1" with
// Shift, so the name always turns into an accelerator the hotkey layer knows. Keypad keys are named by
// what NumLock makes them ("7" or "home"). Dead keys and keys without a name give none.
//
// Main thread only (it asks the X server for the key's unshifted symbol when Qt runs on xcb).

#include <cstdint>
#include <optional>

#include <QString>

#include "app/shortcuts/accelerator.h"

class QKeyEvent;

namespace kestrova {

[[nodiscard]] std::optional<RecordedKeystroke> recorded_keystroke(const QKeyEvent& event);

// The same from the event's parts: Qt's key code and modifiers, the X keysym of the key without Shift when
// known, and the text it typed.
[[nodiscard]] std::optional<RecordedKeystroke> recorded_keystroke(
    int qt_key, Qt::KeyboardModifiers modifiers, std::optional<std::uint32_t> unshifted_keysym,
    const QString& text);

}  // namespace kestrova
