/*
 * Translates a Qt key event into the layout-independent key name and modifier flags that shortcut
 * fields and the editor's bindings work with. Keys with a fixed role are looked up in a table and
 * function keys are numbered; the rest are named by their character, taken from the unshifted X11
 * keysym, then Qt's key code, then the event's text. The first source that yields a printable
 * character wins.
 */
#include "app/shortcuts/key_names.h"

#include <string_view>

#include <QGuiApplication>
#include <QKeyEvent>

#include "platform/x11/key_map.h"

namespace kestrova {
namespace {

struct NamedKey {
  int qt_key;
  std::string_view name;
};

// Keys named by what they do, whatever the layout; modifiers by their role.
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Return, "enter"},
    {Qt::Key_Enter, "enter"},
    {Qt::Key_Escape, "escape"},
    {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},
    {Qt::Key_Backspace, "backspace"},
    {Qt::Key_Delete, "delete"},
    {Qt::Key_Insert, "insert"},
    {Qt::Key_Home, "home"},
    {Qt::Key_End, "end"},
    {Qt::Key_PageUp, "pageup"},
    {Qt::Key_PageDown, "pagedown"},
    {Qt::Key_Up, "up"},
    {Qt::Key_Down, "down"},
    {Qt::Key_Left, "left"},
    {Qt::Key_Right, "right"},
    {Qt::Key_Space, "space"},
    {Qt::Key_Print, "printscreen"},
    {Qt::Key_Shift, "shift"},
    {Qt::Key_Control, "control"},
    {Qt::Key_Alt, "alt"},
    {Qt::Key_AltGr, "alt"},
    {Qt::Key_Meta, "platform"},
    {Qt::Key_Super_L, "platform"},
    {Qt::Key_Super_R, "platform"},
    {Qt::Key_Menu, "menu"},
    {Qt::Key_CapsLock, "capslock"},
    {Qt::Key_NumLock, "numlock"},
    {Qt::Key_ScrollLock, "scrolllock"},
    {Qt::Key_Pause, "pause"},
};

bool is_dead_key(int qt_key) {
  return qt_key >= Qt::Key_Dead_Grave && qt_key <= Qt::Key_Dead_Longsolidusoverlay;
}

// A printable character's name: itself, lower-case. None for controls and spaces.
std::optional<std::string> character_name(char32_t c) {
  const QString s = QString::fromUcs4(&c, 1).toLower();
  if (s.isEmpty() || !s[0].isPrint() || s[0].isSpace()) return std::nullopt;
  return s.toStdString();
}

}  // namespace

std::optional<RecordedKeystroke> recorded_keystroke(int qt_key, Qt::KeyboardModifiers modifiers,
                                                    std::optional<std::uint32_t> unshifted_keysym,
                                                    const QString& text) {
  // A dead key only prepares an accent for the following press, so it has no name of its own.
  if (qt_key == 0 || qt_key == Qt::Key_unknown || is_dead_key(qt_key)) return std::nullopt;
  RecordedKeystroke k;
  k.control = modifiers.testFlag(Qt::ControlModifier);
  k.alt = modifiers.testFlag(Qt::AltModifier);
  k.shift = modifiers.testFlag(Qt::ShiftModifier);
  k.platform = modifiers.testFlag(Qt::MetaModifier);
  // Comes before the character steps, since Space and the control keys yield no character name.
  // Shift+Tab arrives as Backtab and is recorded as "tab" with shift set.
  for (const NamedKey& named : kNamedKeys) {
    if (named.qt_key == qt_key) {
      k.key = named.name;
      // A modifier key counts as held while it is down (X reports the state before the press).
      if (k.key == "shift") k.shift = true;
      if (k.key == "control") k.control = true;
      if (k.key == "alt") k.alt = true;
      if (k.key == "platform") k.platform = true;
      return k;
    }
  }
  if (qt_key >= Qt::Key_F1 && qt_key <= Qt::Key_F35) {
    // Qt numbers the function keys consecutively: Key_F5 is 4 above Key_F1, which gives "f5".
    k.key = "f" + std::to_string(qt_key - Qt::Key_F1 + 1);
    return k;
  }
  // On a US layout Shift+4 arrives as '$', but its unshifted keysym 0x34 names it "4". Only 0x21
  // to 0x7e is used, where keysyms equal ASCII codes.
  std::optional<std::string> name;
  // The keypad's keys are what NumLock made them; elsewhere the key without Shift names it.
  if (!modifiers.testFlag(Qt::KeypadModifier) && unshifted_keysym && *unshifted_keysym >= 0x21 &&
      *unshifted_keysym <= 0x7e)
    name = character_name(static_cast<char32_t>(*unshifted_keysym));
  // Below 0x01000000 Qt's key codes are character codes, so Key_A (0x41) becomes "a"; the special
  // keys start at that value.
  if (!name && qt_key < 0x01000000) name = character_name(static_cast<char32_t>(qt_key));
  // With Ctrl held the text can be a control character, which `character_name` refuses.
  if (!name && !text.isEmpty()) name = character_name(text.toUcs4().value(0));
  if (!name) return std::nullopt;
  k.key = std::move(*name);
  return k;
}

std::optional<RecordedKeystroke> recorded_keystroke(const QKeyEvent& event) {
  // Stays empty without an application object or when Qt isn't running on X11; naming then starts
  // from Qt's key code.
  std::optional<std::uint32_t> unshifted;
  if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
    unshifted = platform::unshifted_keysym(x11->connection(), event.nativeScanCode());
  return recorded_keystroke(event.key(), event.modifiers(), unshifted, event.text());
}

}  // namespace kestrova
