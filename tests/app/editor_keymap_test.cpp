/*
 * Checks the editor's keyboard shortcuts from the settings text to the actions that run. One test
 * turns accelerator strings into keystroke strings; the others bind a shortcut configuration once
 * and feed recorded presses to the bindings under a given focus. The typed part of a sequence
 * lives in a PendingKeys object that the caller owns and passes to each press, so a test decides
 * whether presses belong together by reusing that object or making a new one.
 */
#include "app/shortcuts/editor_keymap.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kestrova {
namespace {

TEST(AcceleratorToKeystroke, ConvertsTheSettingsFormOrGivesNone) {
  struct Case {
    const char* accelerator;
    std::optional<std::string> keystroke;
  };
  // Pieces between plus signs are trimmed, and modifiers keep the order and number they were
  // written with. For " Alt + Return " the pieces are "Alt" and "Return", which gives "alt-enter".
  // A plus key has to be spelled "Plus", since a literal one only separates.
  const std::vector<Case> cases = {
      {"CommandOrControl+Shift+U", "secondary-shift-u"},
      {" Alt + Return ", "alt-enter"},
      {"Meta+K", "cmd-k"},
      {"F11", "f11"},
      {"Ctrl+Plus", "ctrl-+"},
      {"Option+Esc", "alt-escape"},
      {"Ctrl+Shift+Ctrl+PageDown", "ctrl-shift-ctrl-pagedown"},  // repeats are kept
      {"Ctrl++", std::nullopt},                                  // one piece, "Ctrl", is no key
      {"Shift+=", std::nullopt},
      {"Hyper+A", std::nullopt},
      {"  ", std::nullopt},
      {"+", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accelerator);
    EXPECT_EQ(accelerator_to_keystroke(c.accelerator), c.keystroke);
  }
}

// Describes a press by the key's unshifted name plus flags, so Ctrl+Shift+Z is press("z", true,
// true). Fields not set here keep their defaults.
RecordedKeystroke press(std::string key, bool control = false, bool shift = false) {
  RecordedKeystroke k;
  k.key = std::move(key);
  k.control = control;
  k.shift = shift;
  return k;
}

// The action one press runs on its own, nothing typed before it.
std::optional<EditorAction> match_editor_key(const std::vector<KeyBinding>& bindings,
                                             const RecordedKeystroke& pressed, const FocusContexts& focus) {
  // A fresh state for each call keeps one table row from completing a sequence begun by another.
  PendingKeys pending;
  const KeyPressOutcome out = press_editor_key(bindings, pending, pressed, focus);
  // This holds only for bindings of a single keystroke: the first key of a sequence is consumed
  // with no action, so tests of sequences call press_editor_key directly.
  EXPECT_EQ(out.consumed, !out.actions.empty());
  if (out.actions.empty()) return std::nullopt;
  EXPECT_EQ(out.actions.size(), 1u);
  return out.actions.front();
}

TEST(BindEditorKeys, EveryKeyFindsItsActionWhereFocusAllowsIt) {
  std::vector<std::string> log;
  const auto bindings =
      bind_editor_keys(ShortcutsConfig{}, [&](const std::string& line) { log.push_back(line); });
  // The default configuration has to bind without a complaint.
  EXPECT_TRUE(log.empty());
  const FocusContexts canvas{.editor = true};
  struct Case {
    RecordedKeystroke pressed;
    FocusContexts focus;
    std::optional<EditorAction> action;
  };
  // The input and button contexts start as copies of the canvas, so the editor flag stays set and
  // only the extra flag can explain a different result.
  FocusContexts input = canvas, button = canvas, outside;
  input.input = true;
  button.button = true;
  const std::vector<Case> cases = {
      {press("p"), canvas, EditorAction::ToolPen},
      {press("v"), canvas, EditorAction::ToolSelect},
      {press("w"), canvas, EditorAction::ToolWallpaper},
      {press("u", true, true), canvas, EditorAction::CloudUpload},
      {press("z", true), canvas, EditorAction::Undo},
      {press("z", true, true), canvas, EditorAction::Redo},
      {press("=", true), canvas, EditorAction::ZoomIn},
      {press("-", true), canvas, EditorAction::ZoomOut},
      {press("0", true), canvas, EditorAction::ZoomReset},
      {press("backspace"), canvas, EditorAction::DeleteAnnotation},
      {press("delete"), canvas, EditorAction::DeleteAnnotation},
      {press("backspace", true), canvas, EditorAction::DeleteScreenshot},
      {press("enter"), canvas, EditorAction::ApplyCrop},
      {press("escape"), canvas, EditorAction::CancelCrop},
      // A text input takes its letters; a focused button its Enter and Escape; but Ctrl+Z still undoes
      // from a button.
      {press("p"), input, std::nullopt},
      {press("enter"), button, std::nullopt},
      {press("escape"), button, std::nullopt},
      {press("z", true), button, EditorAction::Undo},
      {press("p"), outside, std::nullopt},
      {press("q"), canvas, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pressed.key);
    EXPECT_EQ(match_editor_key(bindings, c.pressed, c.focus), c.action);
  }
}

TEST(BindEditorKeys, AnInvalidToolKeyIsLoggedOnceAndTheRestBind) {
  ShortcutsConfig shortcuts;
  // Three ways to lose a key: an unknown modifier is logged, while an empty string and an
  // accelerator that converts to nothing stay silent. That is why exactly one line is expected.
  shortcuts.editor.pen = "ctrl-hyper-p";
  shortcuts.editor.text = "";
  shortcuts.editor_actions.upload_to_cloud = "Ctrl++";
  std::vector<std::string> log;
  const auto bindings = bind_editor_keys(shortcuts, [&](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(log.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix check and
  // the reason after the colon stays free.
  EXPECT_EQ(log[0].rfind("[shortcuts] ignoring invalid 'ctrl-hyper-p' keystroke: ", 0), 0u) << log[0];
  // Ten tools, no upload, sixteen fixed keys.
  EXPECT_EQ(bindings.size(), 10u + 16u);
  const FocusContexts canvas{.editor = true};
  EXPECT_EQ(match_editor_key(bindings, press("r"), canvas), EditorAction::ToolRectangle);
  EXPECT_EQ(match_editor_key(bindings, press("t"), canvas), std::nullopt);
  EXPECT_EQ(editor_action_name(EditorAction::ToolPen), "editor::ToolPen");
  EXPECT_EQ(editor_action_name(EditorAction::ToggleCaptureMode), "editor::ToggleCaptureMode");
}

// Tool keys of several keystrokes: the first waits, the last runs the tool; a key that breaks the sequence
// runs what the typed part already completes and then counts on its own; modifiers alone change nothing.
TEST(PressEditorKey, SequencesWaitForTheirLastKeystroke) {
  ShortcutsConfig shortcuts;
  // "g" is a complete binding and also the start of "g p", so one press of it can't be decided
  // until another key or the timeout arrives.
  shortcuts.editor.pen = "g p";
  shortcuts.editor.rectangle = "g";
  shortcuts.editor.arrow = "ctrl-k a";
  const auto bindings = bind_editor_keys(shortcuts, [](const std::string&) {});
  const FocusContexts canvas{.editor = true};
  using A = EditorAction;
  struct Case {
    const char* name;
    std::vector<RecordedKeystroke> presses;
    std::vector<A> actions;  // all that ran
    bool waiting;            // a sequence still waits after the last press
  };
  // In the third row "o" doesn't continue "g p", so the rectangle tool runs first and the circle
  // tool follows from the same press. In the last row Ctrl+K completes nothing by itself, so only
  // Undo runs.
  const std::vector<Case> cases = {
      {"whole sequence", {press("g"), press("p")}, {A::ToolPen}, false},
      {"prefix waits", {press("g")}, {}, true},
      {"broken by a bound key", {press("g"), press("o")}, {A::ToolRectangle, A::ToolCircle}, false},
      {"broken by an unbound key", {press("g"), press("q")}, {A::ToolRectangle}, false},
      {"modified first keystroke", {press("k", true), press("a")}, {A::ToolArrow}, false},
      {"a modifier between", {press("k", true), press("shift"), press("a")}, {A::ToolArrow}, false},
      {"broken without a complete part", {press("k", true), press("z", true)}, {A::Undo}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The state lasts for all presses of one row and is renewed for the next.
    PendingKeys pending;
    std::vector<A> ran;
    for (const RecordedKeystroke& k : c.presses) {
      const KeyPressOutcome out = press_editor_key(bindings, pending, k, canvas);
      ran.insert(ran.end(), out.actions.begin(), out.actions.end());
    }
    EXPECT_EQ(ran, c.actions);
    EXPECT_EQ(pending.waiting(), c.waiting);
  }
  // Time up: the waiting "g" is the rectangle tool; a focus that takes keys drops the wait.
  PendingKeys pending;
  EXPECT_TRUE(press_editor_key(bindings, pending, press("g"), canvas).consumed);
  EXPECT_EQ(expire_pending_keys(pending), A::ToolRectangle);
  EXPECT_FALSE(pending.waiting());
  EXPECT_TRUE(press_editor_key(bindings, pending, press("k", true), canvas).consumed);
  FocusContexts input = canvas;
  input.input = true;
  // The input gets its "a" unconsumed although "ctrl-k a" was one key from complete, and the arrow
  // tool doesn't run.
  EXPECT_FALSE(press_editor_key(bindings, pending, press("a"), input).consumed);
  EXPECT_FALSE(pending.waiting());
}

}  // namespace
}  // namespace kestrova
