#pragma once
// Shortcuts as the user sees them and as the shell registers them. A shortcut is stored as accelerator
// text: modifier words and one key joined by "+" ("Alt+Shift+4", "CommandOrControl+Shift+U"); "" means
// none. Parsing a text into a hotkey is the shell's; here it is only displayed and listed.
//
// Thread-safety: free functions, no shared state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/settings_config.h"
#include "app/system/platform_capability.h"
#include "app/system/tray_intent.h"

namespace kestrova {

// Display words: the modifiers in the order typed (duplicates kept) as "Ctrl", "Win", "Alt" or "Shift",
// then the last part that is no modifier, as typed; earlier non-modifier parts are dropped. Parts are
// trimmed and empty ones skipped; a blank text gives "". Joined by `separator`, "+" when not given (the
// form menus show beside their entries).
[[nodiscard]] std::string format_accelerator(std::string_view text,
                                             std::optional<std::string_view> separator = std::nullopt);

// The form settings rows and onboarding show: words joined by one space ("Ctrl Shift U").
[[nodiscard]] std::string accelerator_display_text(std::string_view text);

// One system-wide hotkey to register: the intent it runs and its text exactly as stored.
struct HotkeyBinding {
  TrayIntent intent;
  std::string accelerator;
  bool operator==(const HotkeyBinding&) const = default;
};

// The global shortcuts of `settings` in registration order (area, window and screen capture, all-in-one,
// text, QR code, timer, scroll capture, history, open in editor, clipboard in editor, area, window and
// screen recording), leaving out blank texts and intents this platform cannot run. At most 14.
[[nodiscard]] std::vector<HotkeyBinding> build_global_hotkeys(const SettingsConfig& settings);

// One entry of the tray menu model.
struct TrayMenuItem {
  std::string label;
  std::optional<std::string> accelerator;  // shown beside the label
  std::string icon;                        // name in the application's icon set
  bool enabled = true;
  TrayIntent action = TrayIntent::Quit;
  bool operator==(const TrayMenuItem&) const = default;
};

// An enabled entry without accelerator.
[[nodiscard]] TrayMenuItem tray_menu_item(std::string_view label, TrayIntent action, std::string_view icon);

// `item` with `accelerator` attached, or unchanged when the text is empty.
[[nodiscard]] TrayMenuItem tray_menu_item_with_accelerator(TrayMenuItem item, std::string_view accelerator);

// Appends `item` when the platform supports `capability`; otherwise drops it.
void append_tray_item_if_supported(std::vector<TrayMenuItem>& items, Capability capability,
                                   TrayMenuItem item);

}  // namespace kestrova
