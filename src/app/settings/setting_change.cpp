/*
 * Applies one change to the stored settings and starts the reactions it calls for, found by
 * comparing a snapshot from before with one from after. The remaining functions are small
 * stateless rules that turn a control's value into what is stored or shown, or judge a naming
 * pattern.
 */
#include "app/settings/setting_change.h"

#include <algorithm>
#include <cmath>

#include "app/config/appearance_mode.h"
#include "app/theme/system_theme.h"

namespace kestrova {

SettingChangeOutcome apply_setting_change(const SettingsStore& store,
                                          const std::function<void(SettingsConfig&)>& change,
                                          const SettingChangeEffects& effects, SettingsConfig* after) {
  // Compared against what is stored, not against a window's older copy.
  const SettingsConfig before = settings_snapshot(store);
  update_settings(store, [&](SettingsConfig& settings) { change(settings); });
  // Read back from the store: a change that writes the value already there compares equal and
  // causes only the tray refresh.
  const SettingsConfig now = settings_snapshot(store);

  SettingChangeOutcome outcome;
  if (effects.refresh_tray_menu) effects.refresh_tray_menu();
  // The flags record the difference itself, so they are set even when the matching effect is
  // empty.
  if (now.preview.corner != before.preview.corner) {
    outcome.preview_moved = true;
    if (effects.reposition_capture_preview) effects.reposition_capture_preview();
  }
  if (!(now.shortcuts == before.shortcuts)) {
    outcome.keys_rebound = true;
    if (effects.rebind_keys) effects.rebind_keys();
  }
  if (now.appearance.mode != before.appearance.mode || now.appearance.theme != before.appearance.theme) {
    outcome.theme_applied = true;
    if (effects.apply_theme)
      effects.apply_theme(resolve_theme_mode(parse_appearance_mode(now.appearance.mode)),
                          now.appearance.theme);
  }
  if (after != nullptr) *after = now;
  return outcome;
}

double round_to_step(double value, double step) {
  // Written as a negation so that a NaN step is caught too. 47 on a step of 10 gives round(4.7) x
  // 10 = 50.
  if (!(step > 0)) return value;
  return std::round(value / step) * step;
}

void store_device_choice(SettingsConfig& settings, DeviceKind kind, const std::optional<std::string>& chosen,
                         const std::map<std::string, std::string>& names) {
  std::optional<std::string> id;
  std::optional<std::string> name;
  if (chosen && !chosen->empty()) {
    id = *chosen;
    // An id that `names` lacks still clears the older name, so the stored name never belongs to
    // another device.
    if (auto found = names.find(*chosen); found != names.end()) name = found->second;
  }
  if (kind == DeviceKind::Camera) {
    settings.recording.camera.selected_device_id = std::move(id);
    settings.recording.camera.selected_device_name = std::move(name);
  } else {
    settings.recording.selected_mic_id = std::move(id);
    settings.recording.selected_mic_name = std::move(name);
  }
}

int lit_bars(bool test_running, float level) {
  // A level of 0.3 gives round(9.6) = 10 bars; 1.5 gives 48, cut to 32.
  if (!test_running || !(level > 0)) return 0;
  return static_cast<int>(std::clamp(std::round(static_cast<double>(level) * 32), 0.0, 32.0));
}

namespace {

std::size_t utf8_chars(std::string_view text) {
  std::size_t count = 0;
  // Continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter counts
  // once.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

void erase_all(std::string& text, std::string_view token) {
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at))
    text.erase(at, token.size());
}

}  // namespace

std::optional<std::string_view> naming_pattern_problem(std::string_view pattern) {
  if (pattern.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return "Pattern cannot be empty";
  if (utf8_chars(pattern) > kNamingPatternMaxChars) return "Pattern is too long (max 100 characters)";
  std::string rest(pattern);
  for (std::string_view token : {"%type", "%Y", "%m", "%d", "%H", "%M", "%S"}) erase_all(rest, token);
  if (rest.find_first_of("/\\?*:\"<>|") != std::string::npos) return "Pattern contains invalid characters";
  return std::nullopt;
}

}  // namespace kestrova
