/*
 * Turns shortcut text into a modifier set plus a key, and recorded key presses into such text.
 * Parsing splits the text into tokens, looks up the leading ones as modifier words and the last
 * one as a key. In shortcut mode, recording joins the held modifiers and the key's name and runs
 * the result through the same parser, so no text leaves here that could not be read back. Letter
 * case doesn't matter when parsing: key tokens are compared upper-cased, modifier words
 * lower-cased.
 */
#include "app/shortcuts/accelerator.h"

#include <array>
#include <charconv>
#include <vector>

#include <QString>

#include "common/text/utf8.h"

namespace kestrova {
namespace {

// Indexed by the numeric value of `Key`, so the order must match the enum exactly: Digit0 is 0,
// KeyA is 10, F1 is 36 and Space is 48.
constexpr auto kKeyNames = std::to_array<std::string_view>({
    "Digit0", "Digit1", "Digit2",      "Digit3",       "Digit4",    "Digit5",    "Digit6",     "Digit7",
    "Digit8", "Digit9", "KeyA",        "KeyB",         "KeyC",      "KeyD",      "KeyE",       "KeyF",
    "KeyG",   "KeyH",   "KeyI",        "KeyJ",         "KeyK",      "KeyL",      "KeyM",       "KeyN",
    "KeyO",   "KeyP",   "KeyQ",        "KeyR",         "KeyS",      "KeyT",      "KeyU",       "KeyV",
    "KeyW",   "KeyX",   "KeyY",        "KeyZ",         "F1",        "F2",        "F3",         "F4",
    "F5",     "F6",     "F7",          "F8",           "F9",        "F10",       "F11",        "F12",
    "Space",  "Enter",  "Tab",         "Escape",       "Backspace", "Delete",    "Insert",     "Home",
    "End",    "PageUp", "PageDown",    "ArrowUp",      "ArrowDown", "ArrowLeft", "ArrowRight", "PrintScreen",
    "Equal",  "Minus",  "BracketLeft", "BracketRight", "Backslash", "Semicolon", "Quote",      "Comma",
    "Period", "Slash",  "Backquote",
});
// Catches a key added to only one of the two lists, as long as Backquote stays the last
// enumerator. It compares counts, so a swapped pair of names would still compile.
static_assert(kKeyNames.size() == static_cast<std::size_t>(Key::Backquote) + 1);

struct Named {
  std::string_view name;
  Key key;
};

// Upper-cased names; several names may give one key.
constexpr auto kNamedKeys = std::to_array<Named>({
    {"SPACE", Key::Space},
    {"ENTER", Key::Enter},
    {"RETURN", Key::Enter},
    {"TAB", Key::Tab},
    {"ESC", Key::Escape},
    {"ESCAPE", Key::Escape},
    {"BACKSPACE", Key::Backspace},
    {"DELETE", Key::Delete},
    {"DEL", Key::Delete},
    {"INSERT", Key::Insert},
    {"HOME", Key::Home},
    {"END", Key::End},
    {"PAGEUP", Key::PageUp},
    {"PAGEDOWN", Key::PageDown},
    {"UP", Key::ArrowUp},
    {"ARROWUP", Key::ArrowUp},
    {"DOWN", Key::ArrowDown},
    {"ARROWDOWN", Key::ArrowDown},
    {"LEFT", Key::ArrowLeft},
    {"ARROWLEFT", Key::ArrowLeft},
    {"RIGHT", Key::ArrowRight},
    {"ARROWRIGHT", Key::ArrowRight},
    {"PRINTSCREEN", Key::PrintScreen},
    {"PLUS", Key::Equal},
    {"=", Key::Equal},
    {"EQUAL", Key::Equal},
    {"-", Key::Minus},
    {"MINUS", Key::Minus},
    {"[", Key::BracketLeft},
    {"BRACKETLEFT", Key::BracketLeft},
    {"]", Key::BracketRight},
    {"BRACKETRIGHT", Key::BracketRight},
    {"\\", Key::Backslash},
    {"BACKSLASH", Key::Backslash},
    {";", Key::Semicolon},
    {"SEMICOLON", Key::Semicolon},
    {"'", Key::Quote},
    {"QUOTE", Key::Quote},
    {",", Key::Comma},
    {"COMMA", Key::Comma},
    {".", Key::Period},
    {"PERIOD", Key::Period},
    {"/", Key::Slash},
    {"SLASH", Key::Slash},
    {"`", Key::Backquote},
    {"BACKQUOTE", Key::Backquote},
});

struct ModifierWord {
  std::string_view lower;
  Modifier modifier;
};

constexpr auto kModifierWords = std::to_array<ModifierWord>({
    {"alt", Modifier::Alt},
    {"option", Modifier::Alt},
    {"ctrl", Modifier::Control},
    {"control", Modifier::Control},
    {"shift", Modifier::Shift},
    {"cmd", Modifier::Super},
    {"command", Modifier::Super},
    {"super", Modifier::Super},
    {"meta", Modifier::Super},
    // Stored texts of earlier versions: these always meant Control here.
    {"commandorcontrol", Modifier::Control},
    {"cmdorctrl", Modifier::Control},
    {"commandorctrl", Modifier::Control},
    {"cmdorcontrol", Modifier::Control},
});

QString to_qstring(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string upper(std::string_view text) {
  return to_qstring(text).toUpper().toStdString();
}
std::string lower(std::string_view text) {
  return to_qstring(text).toLower().toStdString();
}

// Relies on the digits, the letters and F1 to F12 each being consecutive in `Key`: KeyA plus 2 is
// KeyC. Nothing is checked here; the caller keeps the offset inside its run.
Key offset_key(Key first, int offset) {
  return static_cast<Key>(static_cast<int>(first) + offset);
}

bool is_ascii_upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Tries the patterned names first and the table last, so "Digit4", "4", "KeyA", "a" and "f5" need
// no table rows.
std::optional<Key> key_from_name(std::string_view token) {
  const std::string name = upper(token);
  if (name.size() == 6 && name.starts_with("DIGIT") && is_digit(name[5])) {
    return offset_key(Key::Digit0, name[5] - '0');
  }
  if (name.size() == 1 && is_digit(name[0])) return offset_key(Key::Digit0, name[0] - '0');
  if (name.size() == 4 && name.starts_with("KEY") && is_ascii_upper(name[3])) {
    return offset_key(Key::KeyA, name[3] - 'A');
  }
  if (name.size() == 1 && is_ascii_upper(name[0])) return offset_key(Key::KeyA, name[0] - 'A');
  if (name.size() >= 2 && name[0] == 'F') {
    int number = 0;
    const char* begin = name.data() + 1;
    const char* end = name.data() + name.size();
    auto [ptr, ec] = std::from_chars(begin, end, number);
    // The whole rest must be a number, and the digit test turns away a sign, which from_chars
    // would accept in "F-5". A lone "F" has already matched as a letter above.
    if (ec == std::errc() && ptr == end && is_digit(*begin)) {
      if (number >= 1 && number <= 12) return offset_key(Key::F1, number - 1);
      return std::nullopt;
    }
  }
  for (const Named& n : kNamedKeys) {
    if (n.name == name) return n.key;
  }
  return std::nullopt;
}

// The views point into `text`, so the caller's buffer must outlive the result. Since empty tokens
// are dropped, "ctrl++a" reads as "ctrl" and "a".
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  while (true) {
    const std::size_t plus = text.find('+');
    std::string_view token = trim_unicode_whitespace(text.substr(0, plus));
    if (!token.empty()) tokens.push_back(token);
    if (plus == std::string_view::npos) break;
    text = text.substr(plus + 1);
  }
  return tokens;
}

}  // namespace

// A value outside the enum yields an empty view instead of reading past the table.
std::string_view key_code_name(Key key) {
  const auto index = static_cast<std::size_t>(key);
  return index < kKeyNames.size() ? kKeyNames[index] : std::string_view();
}

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  // Checked before any QString conversion, which would replace malformed bytes rather than report
  // them.
  if (!is_valid_utf8(text)) return std::nullopt;
  text = trim_unicode_whitespace(text);
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> tokens = tokens_of(text);
  if (tokens.empty()) return std::nullopt;
  Accelerator out;
  // Leaves out the last token, the key. A single token such as "F5" skips the loop and parses with
  // no modifiers, while "ctrl" alone fails because it is no key name.
  for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
    const std::string word = lower(tokens[i]);
    const ModifierWord* found = nullptr;
    for (const ModifierWord& m : kModifierWords) {
      if (m.lower == word) {
        found = &m;
        break;
      }
    }
    if (!found) return std::nullopt;
    // A repeated modifier only sets its bit again. For "ctrl + shift + a" the set becomes 2 | 4 =
    // 6.
    out.modifiers |= static_cast<std::uint8_t>(found->modifier);
  }
  auto key = key_from_name(tokens.back());
  if (!key) return std::nullopt;
  out.key = *key;
  return out;
}

std::optional<std::string> keystroke_to_accelerator(const RecordedKeystroke& keystroke, KeystrokeMode mode) {
  const std::string& name = keystroke.key;
  if (name == "shift" || name == "control" || name == "alt" || name == "platform" || name == "function") {
    return std::nullopt;
  }
  if (mode == KeystrokeMode::SingleKey) {
    if (name.size() != 1) return std::nullopt;
    const char c = name[0];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && !is_digit(c)) return std::nullopt;
    return name;
  }
  std::string text;
  auto add = [&](bool held, std::string_view word) {
    if (!held) return;
    if (!text.empty()) text += '+';
    text += word;
  };
  // The fixed order gives one spelling per combination: Control and Shift held with "a" make
  // "Control+Shift+A".
  add(keystroke.control, "Control");
  add(keystroke.alt, "Alt");
  add(keystroke.shift, "Shift");
  add(keystroke.platform, "Super");
  // The empty-name test also protects the `key[0]` access below.
  if (text.empty() || name.empty() || name == "escape") return std::nullopt;

  std::string key;
  if (name == "enter") {
    key = "Return";
  } else if (name == "space") {
    key = "Space";
  } else if (name == "up") {
    key = "Up";
  } else if (name == "down") {
    key = "Down";
  } else if (name == "left") {
    key = "Left";
  } else if (name == "right") {
    key = "Right";
  } else {
    // Only the first character changes; a multi-byte one is left as it is.
    key = name;
    if (key[0] >= 'a' && key[0] <= 'z') key[0] = static_cast<char>(key[0] - 'a' + 'A');
  }
  text += '+';
  text += key;
  // Refuses keys the parser doesn't know, such as "capslock". A "+" key fails as well: "Control++"
  // splits into "Control" alone, which is no key.
  if (!parse_accelerator(text)) return std::nullopt;
  return text;
}

}  // namespace kestrova
