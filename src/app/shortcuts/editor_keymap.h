#pragma once
// The annotation editor's key bindings: every keyboard command is an action of the editor, bound to a
// keystroke text ("ctrl-shift-z") and a focus predicate. Tool keys and the upload key come from the
// settings' shortcuts; the rest are fixed. A binding applies while focus is inside an editor and not inside
// a select, a menu, a text input, a list box or a popover; Enter and Escape also not on a button, so a
// focused button keeps its own keys.
//
// Pure functions, any thread; the bindings are rebuilt from the settings whenever the shortcuts change.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/settings_config.h"
#include "app/shortcuts/accelerator.h"

namespace kestrova {

enum class EditorAction : std::uint8_t {
  ToolSelect,
  ToolPen,
  ToolHighlight,
  ToolRectangle,
  ToolCircle,
  ToolLine,
  ToolArrow,
  ToolText,
  ToolNumber,
  ToolRedact,
  ToolCrop,
  ToolWallpaper,
  CloudUpload,
  Undo,
  Redo,
  CopyAnnotation,
  CutAnnotation,
  PasteAnnotation,
  SelectAllAnnotations,
  DeleteAnnotation,
  SaveScreenshot,
  ZoomIn,
  ZoomOut,
  ZoomReset,
  PrintScreenshot,
  DeleteScreenshot,
  ApplyCrop,
  CancelCrop,
  ToggleCaptureMode,
};

// "editor::ToolPen" and so on.
[[nodiscard]] std::string_view editor_action_name(EditorAction action);

// One keystroke of the keystroke grammar: modifier names and a key name joined by "-". "secondary" is the
// platform's primary modifier (Ctrl here); "cmd" is Super.
struct Keystroke {
  std::string key;  // lower case
  bool ctrl = false, alt = false, shift = false, cmd = false;
  friend bool operator==(const Keystroke&, const Keystroke&) = default;
};

// The error describes what did not parse.
[[nodiscard]] std::expected<Keystroke, std::string> parse_keystroke(std::string_view text);

// The settings' accelerator ("CommandOrControl+Shift+U") as keystroke text ("secondary-shift-u"); none for
// an empty text, an unknown modifier or a key outside the named ones.
[[nodiscard]] std::optional<std::string> accelerator_to_keystroke(std::string_view text);

enum class KeyContext : std::uint8_t { Editor, EditorNoButton };

struct KeyBinding {
  std::vector<Keystroke> sequence;
  EditorAction action;
  KeyContext context;
};

// The focus chain's context names, innermost widget to the window, as the kit marks them.
struct FocusContexts {
  bool editor = false;
  bool select = false, menu = false, input = false, list_box = false, popover = false, button = false;
};

// Tool keys (select … wallpaper), the upload key, then the sixteen fixed keys. A tool or upload text that
// does not parse is skipped with one `log` line "[shortcuts] ignoring invalid '{}' keystroke: {}".
[[nodiscard]] std::vector<KeyBinding> bind_editor_keys(const ShortcutsConfig& shortcuts,
                                                       const std::function<void(const std::string&)>& log);

// The keystrokes of a sequence typed so far that a longer binding still waits for, and the action of the
// binding they already complete (fired when the sequence goes no further).
struct PendingKeys {
  std::vector<Keystroke> keys;
  std::optional<EditorAction> complete;
  [[nodiscard]] bool waiting() const { return !keys.empty(); }
};

struct KeyPressOutcome {
  std::vector<EditorAction> actions;  // to run, in order
  bool consumed = false;              // the press belongs to a binding
};

// One key press against every binding, sequences included: a press that completes a binding runs it; one
// that a longer binding starts with waits in `pending` (a shorter binding it completes runs once the next
// press goes elsewhere, or on `expire_pending_keys`); a press that breaks a waiting sequence runs that
// sequence's complete binding, if any, and then counts on its own. Modifier keys alone leave it as it is.
[[nodiscard]] KeyPressOutcome press_editor_key(const std::vector<KeyBinding>& bindings, PendingKeys& pending,
                                               const RecordedKeystroke& pressed, const FocusContexts& focus);

// Ends a waiting sequence (its time is up): the action it already completes, if any.
[[nodiscard]] std::optional<EditorAction> expire_pending_keys(PendingKeys& pending);

}  // namespace kestrova
