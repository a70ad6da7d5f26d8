/*
 * Builds the editor's key bindings and decides what a key press does with them. Settings texts
 * become keystrokes through `parse_keystroke`, the upload accelerator being rewritten into that
 * grammar first, and presses are then matched against the resulting list. The only state between
 * presses is the caller's `PendingKeys`, which holds a sequence typed part-way. The caller passes
 * the same one with each press and calls `expire_pending_keys` when the wait is over; until then,
 * or until the next press, an action the sequence already completes stays held.
 */
#include "app/shortcuts/editor_keymap.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fmt/format.h>

namespace kestrova {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Indexed by the numeric value of `EditorAction`, so a new action needs its name at the same
// position here.
constexpr std::array<std::string_view, 29> kActionNames = {"ToolSelect",
                                                           "ToolPen",
                                                           "ToolHighlight",
                                                           "ToolRectangle",
                                                           "ToolCircle",
                                                           "ToolLine",
                                                           "ToolArrow",
                                                           "ToolText",
                                                           "ToolNumber",
                                                           "ToolRedact",
                                                           "ToolCrop",
                                                           "ToolWallpaper",
                                                           "CloudUpload",
                                                           "Undo",
                                                           "Redo",
                                                           "CopyAnnotation",
                                                           "CutAnnotation",
                                                           "PasteAnnotation",
                                                           "SelectAllAnnotations",
                                                           "DeleteAnnotation",
                                                           "SaveScreenshot",
                                                           "ZoomIn",
                                                           "ZoomOut",
                                                           "ZoomReset",
                                                           "PrintScreenshot",
                                                           "DeleteScreenshot",
                                                           "ApplyCrop",
                                                           "CancelCrop",
                                                           "ToggleCaptureMode"};

// Names the keystroke grammar knows besides single characters and f1…f35.
constexpr std::array<std::string_view, 19> kNamedKeys = {
    "enter",    "escape", "space", "tab",  "backspace", "delete", "insert", "home", "end",  "pageup",
    "pagedown", "up",     "down",  "left", "right",     "minus",  "equal",  "plus", "shift"};

// The length test keeps a lone "f" out, so it stays the letter key; "f5" and "f12" pass.
bool is_function_key(std::string_view key) {
  return key.size() >= 2 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), [](char c) {
           return std::isdigit(static_cast<unsigned char>(c));
         });
}

// One binding per fixed key: these texts are constants of the program.
KeyBinding fixed(std::string_view text, EditorAction action, KeyContext context) {
  auto keystroke = parse_keystroke(text);
  // A failure here is a mistake in the program's own table, not in the settings, so it stops the
  // program instead of being logged and skipped.
  if (!keystroke) std::abort();
  return KeyBinding{{*keystroke}, action, context};
}

// The key name a recorded press carries in the keystroke grammar.
std::string grammar_key(const std::string& key) {
  // `parse_keystroke` stores these two keys as words, and keystrokes are compared by exact text.
  // Without this step a press of "=" with Ctrl would never match "ctrl-equal".
  if (key == "=") return "equal";
  if (key == "-") return "minus";
  return key;
}

}  // namespace

std::string_view editor_action_name(EditorAction action) {
  // The prefixed names are built once, on the first call, and live as long as the program, which
  // keeps the returned views valid. The index isn't checked, so `action` must be a real
  // enumerator.
  static const auto names = [] {
    std::array<std::string, kActionNames.size()> out;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = fmt::format("editor::{}", kActionNames[i]);
    return out;
  }();
  return names[static_cast<std::size_t>(action)];
}

std::expected<Keystroke, std::string> parse_keystroke(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty keystroke"));
  Keystroke out;
  std::string_view rest = text;
  // A "-" at the end is the minus key itself ("ctrl--").
  for (;;) {
    const auto dash = rest.find('-');
    // In "ctrl--" the first dash ends the modifier and the second, being last, stays as the key.
    // Because a final dash is never cut off, "ctrl-" is left whole as a key name and is refused
    // below.
    if (dash == std::string_view::npos || dash + 1 == rest.size()) break;
    const std::string modifier = lower(rest.substr(0, dash));
    if (modifier == "ctrl" || modifier == "secondary")
      out.ctrl = true;
    else if (modifier == "alt")
      out.alt = true;
    else if (modifier == "shift")
      out.shift = true;
    else if (modifier == "cmd" || modifier == "super")
      out.cmd = true;
    else
      return std::unexpected(fmt::format("invalid modifier '{}' in '{}'", modifier, text));
    rest = rest.substr(dash + 1);
  }
  std::string key = lower(rest);
  if (key.empty()) return std::unexpected(fmt::format("missing key in '{}'", text));
  // The symbols and their words become one form, so "ctrl-=" and "ctrl-equal" give equal
  // keystrokes.
  if (key == "-") key = "minus";
  if (key == "=") key = "equal";
  if (key == "+") key = "plus";
  // A character counts as single only when it takes one byte, so a non-ASCII letter is refused as
  // an invalid key.
  const bool single = key.size() == 1 && std::isprint(static_cast<unsigned char>(key[0]));
  if (!single && !is_function_key(key) &&
      std::find(kNamedKeys.begin(), kNamedKeys.end(), key) == kNamedKeys.end())
    return std::unexpected(fmt::format("invalid key '{}' in '{}'", rest, text));
  out.key = std::move(key);
  return out;
}

// Splits at '+', drops empty pieces, then checks the last piece as the key and translates the
// others as modifiers. "CommandOrControl+Shift+U" becomes "secondary-shift-u", in which
// `parse_keystroke` reads "secondary" as Ctrl. Modifiers keep their order and repeats, which does
// no harm as parsing only sets flags.
std::optional<std::string> accelerator_to_keystroke(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    const auto plus = text.find('+', start);
    const std::string_view piece =
        trim(text.substr(start, plus == std::string_view::npos ? text.npos : plus - start));
    if (!piece.empty()) pieces.emplace_back(lower(piece));
    if (plus == std::string_view::npos) break;
    // After a trailing '+', `start` equals the text's length; `substr` allows that and yields an
    // empty piece, which is dropped.
    start = plus + 1;
  }
  if (pieces.empty()) return std::nullopt;
  std::string key = pieces.back();
  const bool alnum = key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]));
  if (key == "return")
    key = "enter";
  else if (key == "esc")
    key = "escape";
  else if (key == "plus")
    key = "+";
  else if (!alnum && !is_function_key(key) && key != "enter" && key != "escape") {
    // Keys spelled alike in both formats. Any other name ends the conversion, as does an unknown
    // modifier below.
    static constexpr std::array<std::string_view, 13> kept = {
        "space",  "tab",      "backspace", "delete", "insert", "home", "end",
        "pageup", "pagedown", "up",        "down",   "left",   "right"};
    if (std::find(kept.begin(), kept.end(), key) == kept.end()) return std::nullopt;
  }
  std::string out;
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const std::string& m = pieces[i];
    std::string_view name;
    if (m == "alt" || m == "option")
      name = "alt";
    else if (m == "ctrl" || m == "control")
      name = "ctrl";
    else if (m == "shift")
      name = "shift";
    else if (m == "cmd" || m == "command" || m == "super" || m == "meta")
      name = "cmd";
    else if (m == "commandorcontrol" || m == "cmdorctrl" || m == "commandorctrl" || m == "cmdorcontrol")
      name = "secondary";
    else
      return std::nullopt;
    out.append(name).push_back('-');
  }
  return out + key;
}

std::vector<KeyBinding> bind_editor_keys(const ShortcutsConfig& shortcuts,
                                         const std::function<void(const std::string&)>& log) {
  std::vector<KeyBinding> out;
  // Adds one binding for a settings text, which may hold several keystrokes separated by blanks:
  // "g p" becomes a sequence of two. An empty or blank text leaves the action without a key.
  const auto bind = [&](const std::string& text, EditorAction action) {
    if (text.empty()) return;
    KeyBinding binding{{}, action, KeyContext::Editor};
    std::string_view rest = text;
    while (!(rest = trim(rest)).empty()) {
      const auto end = rest.find_first_of(" \t");
      auto keystroke = parse_keystroke(rest.substr(0, end));
      if (!keystroke) {
        log(fmt::format("[shortcuts] ignoring invalid '{}' keystroke: {}", text, keystroke.error()));
        // One bad keystroke drops the whole text; keeping the part before it would bind a shorter
        // sequence than the one that was set.
        return;
      }
      binding.sequence.push_back(std::move(*keystroke));
      if (end == std::string_view::npos) break;
      rest = rest.substr(end);
    }
    if (!binding.sequence.empty()) out.push_back(std::move(binding));
  };
  const EditorShortcuts& e = shortcuts.editor;
  const std::pair<const std::string*, EditorAction> tools[] = {
      {&e.select, EditorAction::ToolSelect},       {&e.pen, EditorAction::ToolPen},
      {&e.highlight, EditorAction::ToolHighlight}, {&e.rectangle, EditorAction::ToolRectangle},
      {&e.circle, EditorAction::ToolCircle},       {&e.line, EditorAction::ToolLine},
      {&e.arrow, EditorAction::ToolArrow},         {&e.text, EditorAction::ToolText},
      {&e.number, EditorAction::ToolNumber},       {&e.redact, EditorAction::ToolRedact},
      {&e.crop, EditorAction::ToolCrop},           {&e.wallpaper, EditorAction::ToolWallpaper}};
  // The settings' keys go in before the fixed ones, and on equal sequences the earlier binding
  // wins. A tool set to "ctrl-z" therefore takes that key from Undo.
  for (const auto& [text, action] : tools) bind(*text, action);
  if (auto upload = accelerator_to_keystroke(shortcuts.editor_actions.upload_to_cloud))
    bind(*upload, EditorAction::CloudUpload);

  using A = EditorAction;
  constexpr auto E = KeyContext::Editor;
  for (const auto& [text, action] : {std::pair{"ctrl-z", A::Undo},
                                     {"ctrl-shift-z", A::Redo},
                                     {"ctrl-c", A::CopyAnnotation},
                                     {"ctrl-x", A::CutAnnotation},
                                     {"ctrl-v", A::PasteAnnotation},
                                     {"ctrl-a", A::SelectAllAnnotations},
                                     {"delete", A::DeleteAnnotation},
                                     {"backspace", A::DeleteAnnotation},
                                     {"ctrl-s", A::SaveScreenshot},
                                     {"ctrl-equal", A::ZoomIn},
                                     {"ctrl-minus", A::ZoomOut},
                                     {"ctrl-0", A::ZoomReset},
                                     {"ctrl-p", A::PrintScreenshot},
                                     {"ctrl-backspace", A::DeleteScreenshot}})
    out.push_back(fixed(text, action, E));
  // With a button focused these two are passed over in matching, so the press is left for the
  // button.
  out.push_back(fixed("enter", A::ApplyCrop, KeyContext::EditorNoButton));
  out.push_back(fixed("escape", A::CancelCrop, KeyContext::EditorNoButton));
  return out;
}

KeyPressOutcome press_editor_key(const std::vector<KeyBinding>& bindings, PendingKeys& pending,
                                 const RecordedKeystroke& pressed, const FocusContexts& focus) {
  // Leaving the editor's own focus drops a half-typed sequence, including an action it had already
  // completed, and leaves the press unconsumed.
  if (!focus.editor || focus.select || focus.menu || focus.input || focus.list_box || focus.popover) {
    pending = {};
    return {};
  }
  const std::string key = grammar_key(pressed.key);
  // Typing the second step of "g shift-p" sends a press of Shift first. Counting that as a step
  // would break the sequence before "p" arrives.
  if (pending.waiting() && (key == "shift" || key == "control" || key == "alt" || key == "platform"))
    return {};
  std::vector<Keystroke> typed = pending.keys;
  typed.push_back(Keystroke{key, pressed.control, pressed.alt, pressed.shift, pressed.platform});
  std::optional<EditorAction> complete;
  bool longer = false;
  // Looks for bindings that the typed keys complete and for longer ones that they begin. With "g"
  // and "g p" both bound, pressing "g" finds one of each kind; pressing "p" next finds only the
  // second binding.
  for (const KeyBinding& b : bindings) {
    if (b.context == KeyContext::EditorNoButton && focus.button) continue;
    // Compares modifiers exactly along with the key, so Ctrl+Shift+Z matches "ctrl-shift-z" but
    // not "ctrl-z". A binding shorter than what has been typed can't match any more.
    if (b.sequence.size() < typed.size() || !std::equal(typed.begin(), typed.end(), b.sequence.begin()))
      continue;
    if (b.sequence.size() == typed.size()) {
      if (!complete) complete = b.action;
    } else {
      longer = true;
    }
  }
  // Tested before `complete`: if the shorter binding ran at once, the longer one could never be
  // reached. Its action is held in `pending` instead, and the press counts as consumed.
  if (longer) {
    pending = {std::move(typed), complete};
    return {{}, true};
  }
  // Only the full sequence's action runs; one held for a shorter binding is discarded with
  // `pending`.
  if (complete) {
    pending = {};
    return {{*complete}, true};
  }
  if (!pending.waiting()) return {};
  // The sequence went elsewhere: what it completed runs, and this key starts afresh.
  KeyPressOutcome out;
  // This also empties `pending`, which the call below depends on: it starts with the pressed key
  // alone and can't come back to this point, so the recursion is one level deep.
  if (const auto held = expire_pending_keys(pending)) out.actions.push_back(*held);
  KeyPressOutcome alone = press_editor_key(bindings, pending, pressed, focus);
  out.actions.insert(out.actions.end(), alone.actions.begin(), alone.actions.end());
  // If "g" was held and "x" has no binding, the held action runs and the press of "x" counts as
  // consumed.
  out.consumed = !out.actions.empty() || alone.consumed;
  return out;
}

// Copies the action out before the reset, so a second call returns none.
std::optional<EditorAction> expire_pending_keys(PendingKeys& pending) {
  const std::optional<EditorAction> held = pending.complete;
  pending = {};
  return held;
}

}  // namespace kestrova
