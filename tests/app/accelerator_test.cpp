/*
 * Checks the translation between hotkey text, recorded keystrokes and display wording.
 * parse_accelerator turns text into modifier bits and one key, keystroke_to_accelerator turns a
 * key press into such text, and format_accelerator rewrites text for the user. The first two tests
 * are tables in which nullopt stands for a refusal. The third feeds what the recorder writes into
 * the parser, so a key spelling known to the recorder but not to the parser fails there.
 */
#include "app/shortcuts/accelerator.h"

#include <gtest/gtest.h>

#include "app/shortcuts/shortcut_text.h"

namespace kestrova {
namespace {

// The modifier values are used as bits and joined with |, so naming a modifier twice changes
// nothing.
constexpr std::uint8_t kAlt = static_cast<std::uint8_t>(Modifier::Alt);
constexpr std::uint8_t kCtrl = static_cast<std::uint8_t>(Modifier::Control);
constexpr std::uint8_t kShift = static_cast<std::uint8_t>(Modifier::Shift);
constexpr std::uint8_t kSuper = static_cast<std::uint8_t>(Modifier::Super);

TEST(Accelerator, ParsesModifierWordsAndKeyNames) {
  struct Case {
    const char* text;
    std::optional<Accelerator> parsed;
  };
  // Tokens are trimmed and matched without regard to case, and the last one must be a key. Aliases
  // of one modifier collapse into one bit: three spellings of CommandOrControl before "1" give
  // plain kCtrl. Function keys are read as numbers from 1 to 12, so F01 is F1 while F0 and F13 are
  // refused. The last two rows feed a non-ASCII letter and a byte that is not valid UTF-8, which
  // must be refused as well.
  const Case cases[] = {
      {" ctrl + shift + a ", Accelerator{kCtrl | kShift, Key::KeyA}},
      {"CommandOrControl+Shift+4", Accelerator{kCtrl | kShift, Key::Digit4}},
      {"CmdOrCtrl+commandorctrl+CMDORCONTROL+1", Accelerator{kCtrl, Key::Digit1}},
      {"Super+4", Accelerator{kSuper, Key::Digit4}},
      {"cmd+Command+META+x", Accelerator{kSuper, Key::KeyX}},
      {"Option+Alt+DIGIT9", Accelerator{kAlt, Key::Digit9}},
      {"Alt+keyz", Accelerator{kAlt, Key::KeyZ}},
      {"Alt+F12", Accelerator{kAlt, Key::F12}},
      {"Alt+f1", Accelerator{kAlt, Key::F1}},
      {"Shift+PLUS", Accelerator{kShift, Key::Equal}},
      {"Shift+=", Accelerator{kShift, Key::Equal}},
      {"Ctrl+Return", Accelerator{kCtrl, Key::Enter}},
      {"Ctrl+esc", Accelerator{kCtrl, Key::Escape}},
      {"Ctrl+Up", Accelerator{kCtrl, Key::ArrowUp}},
      {"Ctrl+`", Accelerator{kCtrl, Key::Backquote}},
      {"Ctrl+\\", Accelerator{kCtrl, Key::Backslash}},
      {"Ctrl+PrintScreen", Accelerator{kCtrl, Key::PrintScreen}},
      {"Escape", Accelerator{0, Key::Escape}},
      {"Ctrl++", std::nullopt},  // the empty token goes, so Ctrl is the key
      {"Alt+F13", std::nullopt},
      {"Alt+F0", std::nullopt},
      {"Alt+F01", Accelerator{kAlt, Key::F1}},
      {"Hyper+A", std::nullopt},
      {"Ctrl+Shift", std::nullopt},  // "Shift" is no key
      {"Ctrl+AB", std::nullopt},
      {"Ctrl+KEY1", std::nullopt},
      {"Ctrl+DIGITA", std::nullopt},
      {"", std::nullopt},
      {" + + ", std::nullopt},
      {"Ctrl+\xc3\xa9", std::nullopt},
      {"Ctrl+\xff", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_accelerator(c.text), c.parsed);
  }
  // One hotkey however it is written.
  EXPECT_EQ(hotkey_id(*parse_accelerator("ctrl+shift+a")),
            hotkey_id(*parse_accelerator("Control+Shift+KeyA")));
  // The modifiers are part of the id; without them Ctrl+A and Ctrl+Shift+A would collide.
  EXPECT_NE(hotkey_id(*parse_accelerator("ctrl+a")), hotkey_id(*parse_accelerator("ctrl+shift+a")));
}

TEST(Accelerator, RecordsKeystrokesAsTextsThatReadBack) {
  struct Case {
    RecordedKeystroke keystroke;
    KeystrokeMode mode;
    std::optional<std::string> text;
  };
  // Shortcut mode needs a modifier and writes them in the fixed order Control, Alt, Shift, Super.
  // SingleKey mode leaves modifiers out, so Control with 5 gives "5", and it refuses Enter. Escape
  // is refused even with Control, as are a modifier pressed alone and a press with the function
  // flag set. Enter is written as "Return", a word the parser maps back to Key::Enter.
  const Case cases[] = {
      {{.key = "a"}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "a"}, KeystrokeMode::SingleKey, "a"},
      {{.key = "a", .control = true}, KeystrokeMode::Shortcut, "Control+A"},
      {{.key = "4", .platform = true}, KeystrokeMode::Shortcut, "Super+4"},
      {{.key = "f5", .control = true, .alt = true, .shift = true, .platform = true},
       KeystrokeMode::Shortcut,
       "Control+Alt+Shift+Super+F5"},
      {{.key = "enter", .alt = true}, KeystrokeMode::Shortcut, "Alt+Return"},
      {{.key = "space", .shift = true}, KeystrokeMode::Shortcut, "Shift+Space"},
      {{.key = "left", .control = true}, KeystrokeMode::Shortcut, "Control+Left"},
      {{.key = "escape", .control = true}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "shift", .shift = true}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "control"}, KeystrokeMode::SingleKey, std::nullopt},
      {{.key = "a", .function = true}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "f13", .control = true}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "capslock", .control = true}, KeystrokeMode::Shortcut, std::nullopt},
      {{.key = "5", .control = true}, KeystrokeMode::SingleKey, "5"},
      {{.key = "enter"}, KeystrokeMode::SingleKey, std::nullopt},
      {{.key = "\xc3\xa9"}, KeystrokeMode::SingleKey, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keystroke.key);
    EXPECT_EQ(keystroke_to_accelerator(c.keystroke, c.mode), c.text);
  }
  // The Super key reads back as Super, not as Control.
  EXPECT_EQ(
      parse_accelerator(*keystroke_to_accelerator({.key = "4", .platform = true}, KeystrokeMode::Shortcut)),
      (Accelerator{kSuper, Key::Digit4}));
}

TEST(Accelerator, EveryRecordedTextParses) {
  // Keys that have no accelerator, such as f13, capslock and the empty name, are in the list on
  // purpose: the recorder must refuse them rather than write text the parser rejects.
  const char* keys[] = {"a",         "z",        "0",        "9",    "f1",     "f12",      "enter",
                        "space",     "up",       "down",     "left", "right",  "tab",      "escape",
                        "backspace", "delete",   "home",     "end",  "pageup", "pagedown", "insert",
                        "=",         "-",        "[",        "]",    "\\",     ";",        "'",
                        ",",         ".",        "/",        "`",    "f13",    "capslock", "numlock",
                        "shift",     "platform", "\xc3\xa9", ""};
  int recorded = 0;
  for (const char* key : keys) {
    // Five bits cover each combination of the five flags: 5 is control with shift, and values from
    // 16 up set the function flag.
    for (int mods = 0; mods < 32; ++mods) {
      for (KeystrokeMode mode : {KeystrokeMode::Shortcut, KeystrokeMode::SingleKey}) {
        RecordedKeystroke k{.key = key,
                            .control = (mods & 1) != 0,
                            .alt = (mods & 2) != 0,
                            .shift = (mods & 4) != 0,
                            .platform = (mods & 8) != 0,
                            .function = (mods & 16) != 0};
        auto text = keystroke_to_accelerator(k, mode);
        // A refusal is a valid outcome here; what must hold is that text, once written, can be
        // parsed.
        if (!text) continue;
        ++recorded;
        SCOPED_TRACE(*text);
        EXPECT_TRUE(parse_accelerator(*text));
      }
    }
  }
  // Keeps the test from passing emptily: if the recorder refused everything, no text would be
  // checked. The loops make 39 × 32 × 2 = 2496 attempts.
  EXPECT_GT(recorded, 500);
}

// Display wording differs from the stored words: Super and Cmd are shown as Win, Option as Alt,
// and CommandOrControl as Ctrl.
TEST(Accelerator, KeycapsUseTheDisplayWords) {
  EXPECT_EQ(format_accelerator("CommandOrControl+Shift+4"), "Ctrl+Shift+4");
  EXPECT_EQ(format_accelerator("Cmd+Option+K"), "Win+Alt+K");
  EXPECT_EQ(format_accelerator("Super+4"), "Win+4");
}

}  // namespace
}  // namespace kestrova
