#pragma once
// One path for every change the settings window makes: the change runs on the shared store under its
// write lock and is counted for the debounced writer ("config-writer" saves it about 150 ms later), then
// the application follows the settings it keeps in live state: the tray menu and global hotkeys always,
// the key bindings when a shortcut changed, the capture preview when its corner changed, the theme when
// the mode or theme changed. Also the small rules the rows share (rounding to a step, storing a device
// choice, checking a naming pattern).
//
// Main thread (the path); the rules are pure and any thread.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/config/settings_config.h"
#include "app/config/settings_store.h"
#include "app/theme/theme.h"

namespace kestrova {

// What the application does after a change; an empty member is skipped.
struct SettingChangeEffects {
  std::function<void()> refresh_tray_menu;           // also re-sends the global hotkey list
  std::function<void()> reposition_capture_preview;  // only an open preview moves
  std::function<void()> rebind_keys;                 // editor keys, then the overlay's Escape
  std::function<void(ThemeMode, std::string_view theme)> apply_theme;
};

// Which reactions a change caused (the tray refresh is always one of them).
struct SettingChangeOutcome {
  bool preview_moved = false;
  bool keys_rebound = false;
  bool theme_applied = false;
};

// Runs `change` on the stored settings, asks for a save and runs the reactions the difference calls for,
// in the order tray, preview, keys, theme. `after` receives the settings as stored now.
SettingChangeOutcome apply_setting_change(const SettingsStore& store,
                                          const std::function<void(SettingsConfig&)>& change,
                                          const SettingChangeEffects& effects,
                                          SettingsConfig* after = nullptr);

// A number slider's value on the row's step: round(value / step) x step, halves away from zero; the value
// as it is for a step of 0 or less.
[[nodiscard]] double round_to_step(double value, double step);

enum class DeviceKind : std::uint8_t { Microphone = 0, Camera = 1 };

// The device a picker chose: none or an empty id clears the id and the name; otherwise the id, with the
// name `names` holds for it (none when it holds none).
void store_device_choice(SettingsConfig& settings, DeviceKind kind, const std::optional<std::string>& chosen,
                         const std::map<std::string, std::string>& names);

// How many of the meter's 32 bars a level lights: round(level x 32) within 0 and 32 while the test runs
// (a negative or NaN level lights none), none otherwise.
[[nodiscard]] int lit_bars(bool test_running, float level);

inline constexpr std::size_t kNamingPatternMaxChars = 100;

// Why a naming pattern cannot be used, or none: blank, longer than 100 characters (not bytes), or, once
// the tokens are taken out, holding one of / \ ? * : " < > |.
[[nodiscard]] std::optional<std::string_view> naming_pattern_problem(std::string_view pattern);

}  // namespace kestrova
