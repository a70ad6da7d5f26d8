/*
 * Reads the desktop's light or dark preference on demand and watches it on two threads. Both watch
 * functions pass a callback to `platform::watch_appearance_settings`; its result says whether to
 * keep watching, so a failed send ends the watch. `SystemThemeWatchers` owns the threads and their
 * stop objects.
 */
#include "app/theme/system_theme.h"

#include <fmt/format.h>

namespace kestrova {
namespace {

constexpr std::uint32_t kPrefersLight = 2;

// A watcher that cannot start is left out: the theme then only follows the settings.
platform::JoinableThread start_watcher(const char* name, std::move_only_function<void()> body) {
  auto started = platform::start_joinable_thread(name, std::move(body));
  if (!started) {
    fmt::print(stderr, "[theme] cannot start {}: {}\n", name, started.error());
    return {};
  }
  return std::move(*started);
}

}  // namespace

ThemeMode read_system_theme_mode() {
  auto scheme = platform::read_appearance_setting("color-scheme");
  return scheme && *scheme == kPrefersLight ? ThemeMode::Light : ThemeMode::Dark;
}

ThemeMode resolve_theme_mode(AppearanceMode mode) {
  switch (mode) {
    case AppearanceMode::Light:
      return ThemeMode::Light;
    case AppearanceMode::Dark:
      return ThemeMode::Dark;
    case AppearanceMode::FollowSystem:
      break;
  }
  return read_system_theme_mode();
}

void watch_theme_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop) {
  auto watched = platform::watch_appearance_settings(
      [&](std::string_view key) {
        // Contrast belongs to the other watcher; returning true keeps this watch going without a
        // send.
        if (key == "contrast") return true;
        // Read again rather than trusting the signal: a burst of changes then all carry the latest mode.
        return sender.send(read_system_theme_mode() == ThemeMode::Light ? ThemeChange::Light
                                                                        : ThemeChange::Dark);
      },
      stop);
  if (!watched && watched.error().error == platform::AppearanceWatchError::SubscribeFailed) {
    fmt::print(stderr, "[theme] registry watch failed: {}\n", watched.error().message);
  }
}

// Other keys return true before `send` is reached, so just a contrast change can end the watch by
// a failed send.
void watch_contrast_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop) {
  (void)platform::watch_appearance_settings(
      [&](std::string_view key) { return key != "contrast" || sender.send(ThemeChange::Contrast); }, stop);
}

// The bodies capture `this` to reach the stop objects, which is why the object must stay at one
// address while the threads run.
SystemThemeWatchers::SystemThemeWatchers(const ThemeChangeSender& sender)
    : theme_thread_(
          start_watcher("theme-watcher", [this, sender] { watch_theme_registry(sender, theme_stop_); })),
      contrast_thread_(start_watcher("contrast-watcher",
                                     [this, sender] { watch_contrast_registry(sender, contrast_stop_); })) {}

SystemThemeWatchers::~SystemThemeWatchers() {
  // Both stops are requested before the first join, so the threads wind down together, not one
  // after the other.
  theme_stop_.request_stop();
  contrast_stop_.request_stop();
  theme_thread_.join();
  contrast_thread_.join();
}

}  // namespace kestrova
