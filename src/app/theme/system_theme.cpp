#include "app/theme/system_theme.h"

#include <fmt/format.h>

#include "platform/thread/thread_name.h"

namespace kestrova {
namespace {

constexpr std::uint32_t kPrefersLight = 2;

}  // namespace

ThemeMode read_system_theme_mode() {
  auto scheme = platform::read_appearance_setting("color-scheme");
  return scheme && *scheme == kPrefersLight ? ThemeMode::Light : ThemeMode::Dark;
}

ThemeMode resolve_theme_mode(AppearanceMode mode) {
  switch (mode) {
    case AppearanceMode::kLight:
      return ThemeMode::Light;
    case AppearanceMode::kDark:
      return ThemeMode::Dark;
    case AppearanceMode::kFollowSystem:
      break;
  }
  return read_system_theme_mode();
}

void watch_theme_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop) {
  platform::set_current_thread_name("theme-watcher");
  auto watched = platform::watch_appearance_settings(
      [&](std::string_view key) {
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

void watch_contrast_registry(ThemeChangeSender sender, platform::AppearanceWatchStop& stop) {
  platform::set_current_thread_name("contrast-watcher");
  (void)platform::watch_appearance_settings(
      [&](std::string_view key) { return key != "contrast" || sender.send(ThemeChange::Contrast); }, stop);
}

SystemThemeWatchers::SystemThemeWatchers(const ThemeChangeSender& sender)
    : theme_thread_([this, sender] { watch_theme_registry(sender, theme_stop_); }) {
  try {
    contrast_thread_ = std::thread([this, sender] { watch_contrast_registry(sender, contrast_stop_); });
  } catch (...) {
    // The caller handles a failed start; a still joinable first thread would instead end the process
    // while the exception unwinds this half-built object.
    theme_stop_.request_stop();
    theme_thread_.join();
    throw;
  }
}

SystemThemeWatchers::~SystemThemeWatchers() {
  theme_stop_.request_stop();
  contrast_stop_.request_stop();
  theme_thread_.join();
  contrast_thread_.join();
}

}  // namespace kestrova
