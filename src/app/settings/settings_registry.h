#pragma once
// The settings descriptor registry: every setting the settings window offers is one row of a fixed
// table (its key, page and section, the texts shown and searched, when it shows, the kind of control with
// that control's parameters, the plain functions that read and write it in `SettingsConfig`, and the
// platform capability it needs). The window draws and searches the rows; it builds no form by hand.
//
// Static data: every text is a constant and every accessor a plain function, so building the table costs
// one list. Any thread; the setters of "general.startOnLogin" write the autostart entry (blocking).

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config/settings_config.h"
#include "app/system/platform_capability.h"

namespace kestrova {

using SettingsPredicate = bool (*)(const SettingsConfig&);

struct ChoiceOption {
  std::string_view value;
  std::string_view label;
};

struct ToggleControl {
  SettingsPredicate disabled_when = nullptr;  // while it holds the switch shows but cannot change
  bool (*get)(const SettingsConfig&) = nullptr;
  void (*set)(SettingsConfig&, bool) = nullptr;
};

struct ChoiceControl {
  // Absent stands for the colour themes: one option per theme, value its id, label its label.
  std::optional<std::span<const ChoiceOption>> options;
  std::string (*get)(const SettingsConfig&) = nullptr;
  void (*set)(SettingsConfig&, std::string_view) = nullptr;  // stores the chosen value as it is
};

struct NumberControl {
  double min = 0, max = 0, step = 0;
  double (*get)(const SettingsConfig&) = nullptr;
  void (*set)(SettingsConfig&, double) = nullptr;
};

struct TextControl {
  bool masked = false;  // the characters are hidden
  std::optional<std::string_view> hint;
  std::string_view placeholder;
  std::string (*get)(const SettingsConfig&) = nullptr;
  void (*set)(SettingsConfig&, std::string_view) = nullptr;  // stores the text as typed, untrimmed
};

struct ShortcutControl {
  // The accelerator belongs to a window's own key bindings and may be a single key without modifiers.
  bool in_app = false;
  std::string (*get)(const SettingsConfig&) = nullptr;
  void (*set)(SettingsConfig&, std::string_view) = nullptr;
};

enum class SettingsFolder : std::uint8_t { Screenshots = 0, Recordings = 1 };

// The kinds below hold no accessor: their page binds the settings itself.
struct FolderControl {
  SettingsFolder folder = SettingsFolder::Screenshots;
};
struct NamingPatternControl {};
struct ActionControl {};        // the cloud connection test
struct KeyValueListControl {};  // `cloud.rest.headers`
struct MicrophonePickerControl {};
struct CameraPickerControl {};

// The alternatives in the order of `SettingControlKind`.
using SettingControl = std::variant<ToggleControl, ChoiceControl, NumberControl, TextControl, ShortcutControl,
                                    FolderControl, NamingPatternControl, ActionControl, KeyValueListControl,
                                    MicrophonePickerControl, CameraPickerControl>;

enum class SettingControlKind : std::uint8_t {
  Toggle = 0,
  Choice = 1,
  Number = 2,
  Text = 3,
  Shortcut = 4,
  Folder = 5,
  NamingPattern = 6,
  Action = 7,
  KeyValueList = 8,
  MicrophonePicker = 9,
  CameraPicker = 10,
};

[[nodiscard]] inline SettingControlKind setting_control_kind(const SettingControl& control) {
  return static_cast<SettingControlKind>(control.index());
}

// No capability needed.
inline constexpr std::optional<Capability> kNoCapability = std::nullopt;

struct SettingDescriptor {
  std::string_view key;      // dotted and unique: "general.startOnLogin", "shortcuts.editor.pen"
  std::string_view section;  // heading of the group the row sits in on its page
  std::string_view title;
  std::string_view description;
  std::string_view keywords;                 // lower-case words, single spaces
  SettingsPredicate visible_when = nullptr;  // absent: always shown
  SettingControl control;
  std::optional<Capability> capability = kNoCapability;
  std::uint8_t page = 0;  // `SettingsPage` index
};

// The rows in table order, only those this platform offers: the capability is none or supported, and a
// row of the Recording and Devices pages also needs screen recording.
[[nodiscard]] std::vector<SettingDescriptor> build_settings_registry();
// The same against `supports` in place of `platform_supports`.
[[nodiscard]] std::vector<SettingDescriptor> build_settings_registry(
    const std::function<bool(Capability)>& supports);

}  // namespace kestrova
