// The settings window's change path against a real store in a configuration directory of its own: which
// reactions each change calls for, and when "config.json" is written (watched with inotify). Then the
// small rules the rows share, as tables.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/config/settings_store.h"
#include "app/settings/setting_change.h"
#include "support/file_events.h"
#include "support/temp_dir.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Kind = test::FileEvent::Kind;

// GoogleTest builds a new fixture for each test, so each one starts with its own directory and a
// freshly loaded store.
class SettingChangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path() / "config";
    ::setenv("KESTROVA_CONFIG_DIR", dir_.c_str(), 1);
    // The directory variable has to be set before this call, or the settings would be loaded from
    // somewhere other than the test's directory.
    auto loaded = load_settings();
    ASSERT_TRUE(loaded.has_value());
    store_ = std::move(*loaded);
  }
  // The environment belongs to the whole process, so the variable is removed again, after the
  // flush, to keep it from leaking into later tests.
  void TearDown() override {
    // The writer's last save lands before the directory goes.
    flush_settings(store_);
    ::unsetenv("KESTROVA_CONFIG_DIR");
  }

  struct Counters {
    int tray = 0, preview = 0, keys = 0, theme = 0;
    // Stays empty until apply_theme has run, which tells "not called" apart from a call with some
    // mode.
    std::optional<ThemeMode> mode;
    std::string theme_id;
  };
  // The callbacks hold a reference to the caller's counters, so the counters must outlive the
  // returned effects.
  SettingChangeEffects effects(Counters& counters) {
    return {
        .refresh_tray_menu = [&] { ++counters.tray; },
        .reposition_capture_preview = [&] { ++counters.preview; },
        .rebind_keys = [&] { ++counters.keys; },
        .apply_theme =
            [&](ThemeMode mode, std::string_view id) {
              ++counters.theme;
              counters.mode = mode;
              // Assigning to a std::string copies the characters, so the id can still be read
              // after the view passed to the callback has gone.
              counters.theme_id = id;
            },
    };
  }

  // Members are destroyed in reverse order, so the store goes before the temporary directory it
  // writes to.
  test::TempDir temp_;
  std::filesystem::path dir_;
  SettingsStore store_;
};

TEST_F(SettingChangeTest, EachChangeRefreshesTheTrayAndOnlyWhatItTouched) {
  struct Case {
    const char* what;
    std::function<void(SettingsConfig&)> change;
    int preview, keys, theme;
  };
  // The cases run in order on one store. A repeat expects no reaction because the case before it
  // has already stored that value, so reordering them breaks the expected counts.
  const Case cases[] = {
      {"unrelated", [](SettingsConfig& s) { s.general.play_sound_on_screenshot = true; }, 0, 0, 0},
      {"corner", [](SettingsConfig& s) { s.preview.corner = "top-left"; }, 1, 0, 0},
      {"same corner again", [](SettingsConfig& s) { s.preview.corner = "top-left"; }, 0, 0, 0},
      {"a shortcut", [](SettingsConfig& s) { s.shortcuts.editor.pen = "q"; }, 0, 1, 0},
      {"the same shortcut", [](SettingsConfig& s) { s.shortcuts.editor.pen = "q"; }, 0, 0, 0},
      {"mode", [](SettingsConfig& s) { s.appearance.mode = "light"; }, 0, 0, 1},
      {"the same mode", [](SettingsConfig& s) { s.appearance.mode = "light"; }, 0, 0, 0},
      {"theme only", [](SettingsConfig& s) { s.appearance.theme = "nord"; }, 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Counters counters;
    SettingsConfig after;
    apply_setting_change(store_, c.change, effects(counters), &after);
    // The tray is refreshed once per change, even when the new value equals the old one.
    EXPECT_EQ(counters.tray, 1);
    EXPECT_EQ(counters.preview, c.preview);
    EXPECT_EQ(counters.keys, c.keys);
    EXPECT_EQ(counters.theme, c.theme);
    EXPECT_EQ(after, settings_snapshot(store_));
  }
  Counters counters;
  apply_setting_change(
      store_, [](SettingsConfig& s) { s.appearance.theme = "default"; }, effects(counters));
  // The change touched the theme id alone. The mode passed along is the "light" that an earlier
  // case left in the store.
  EXPECT_EQ(counters.mode, ThemeMode::Light);
  EXPECT_EQ(counters.theme_id, "default");
}

TEST_F(SettingChangeTest, ABurstOfChangesIsWrittenOnceAfterTheWritersQuietTime) {
  // The watch has to exist before the first change, or an early write could go unseen.
  test::DirectoryWatch watch(dir_);
  Counters counters;
  // Taken before the first change, so the time measured below covers the entire quiet period.
  const auto first = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i)
    apply_setting_change(
        store_, [i](SettingsConfig& s) { s.history.max_items = 20 + i; }, effects(counters));
  const auto events = watch.collect(600ms);
  // A save shows up as a file renamed to "config.json", so counting renames counts finished saves.
  // Three separate saves would give 3.
  EXPECT_EQ(test::count_events(events, Kind::RenamedHere, "config.json"), 1u);
  for (const auto& event : events) {
    if (event.kind != Kind::RenamedHere || event.name != "config.json") continue;
    // The writer's quiet time is the floor; the ceiling leaves room for a loaded machine.
    EXPECT_GE(event.at - first, kSettingsSaveDelay);
    EXPECT_LT(event.at - first, 2s);
  }
}

TEST(SettingRules, NumbersRoundToTheRowsStep) {
  struct Case {
    double value, step, stored;
  };
  // Halves round away from zero: 7.5 / 5 = 1.5 becomes 2 steps, so 10, and -7.5 becomes -10. Just
  // below half, 34.9 / 10 = 3.49 becomes 3 steps, so 30.
  const Case cases[] = {
      {37, 10, 40}, {7.4, 5, 5}, {7.5, 5, 10}, {-7.5, 5, -10}, {35, 10, 40}, {34.9, 10, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " step " << c.step);
    EXPECT_DOUBLE_EQ(round_to_step(c.value, c.step), c.stored);
  }
  // No step: the slider's float as it was widened.
  const double widened = static_cast<double>(7.4f);
  EXPECT_EQ(round_to_step(widened, 0), widened);
  EXPECT_EQ(round_to_step(widened, -1), widened);
  // Confirms that 7.4f widened to double differs from 7.4, so the two checks above would notice a
  // value that had been tidied up.
  EXPECT_NE(widened, 7.4);
}

TEST(SettingRules, DeviceChoicesStoreTheIdAndTheNameTheListKnows) {
  const std::map<std::string, std::string> names = {{"cam-1", "Front camera"}};
  struct Case {
    const char* what;
    std::optional<std::string> chosen;
    std::optional<std::string> id, name;
  };
  // An empty id counts as no choice and clears both fields. An id missing from the list is still
  // stored, but its name is cleared so that the previous device's name does not stay beside it.
  const Case cases[] = {
      {"no value", std::nullopt, std::nullopt, std::nullopt},
      {"empty id", std::string(), std::nullopt, std::nullopt},
      {"listed", "cam-1", "cam-1", "Front camera"},
      {"not listed", "cam-9", "cam-9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (DeviceKind kind : {DeviceKind::Camera, DeviceKind::Microphone}) {
      SettingsConfig settings;
      // Both kinds start with old values, so a field that should have been cleared or replaced, or
      // one changed by mistake, shows up in the checks.
      settings.recording.camera.selected_device_id = "old";
      settings.recording.camera.selected_device_name = "Old";
      settings.recording.selected_mic_id = "old";
      settings.recording.selected_mic_name = "Old";
      store_device_choice(settings, kind, c.chosen, names);
      const bool camera = kind == DeviceKind::Camera;
      EXPECT_EQ(camera ? settings.recording.camera.selected_device_id : settings.recording.selected_mic_id,
                c.id);
      EXPECT_EQ(
          camera ? settings.recording.camera.selected_device_name : settings.recording.selected_mic_name,
          c.name);
      // The other kind is left alone.
      EXPECT_EQ(camera ? settings.recording.selected_mic_id : settings.recording.camera.selected_device_id,
                "old");
    }
  }
}

TEST(SettingRules, NamingPatternProblems) {
  const std::string hundred_chars = std::string(96, 'a') + "éééé";  // 100 characters, 104 bytes
  struct Case {
    std::string pattern;
    std::optional<std::string_view> problem;
  };
  // The order of the rules shows where two of them apply: 100 characters plus ":" is both too long
  // and invalid, and the length is reported. Length counts characters, not bytes, so the 104-byte
  // pattern passes. Blanks alone count as empty, and a lone "%" is accepted.
  const Case cases[] = {
      {"", "Pattern cannot be empty"},
      {"  \t", "Pattern cannot be empty"},
      {hundred_chars, std::nullopt},
      {hundred_chars + "a", "Pattern is too long (max 100 characters)"},
      {hundred_chars + ":", "Pattern is too long (max 100 characters)"},
      {"%type/%Y", "Pattern contains invalid characters"},
      {"%type %Y", std::nullopt},
      {"%type %Y-%m-%d at %H.%M.%S", std::nullopt},
      {"a|b", "Pattern contains invalid characters"},
      {"%", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(naming_pattern_problem(c.pattern), c.problem);
  }
}

}  // namespace
}  // namespace kestrova
