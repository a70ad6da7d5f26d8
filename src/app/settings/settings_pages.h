#pragma once
// The settings window's pages: their slugs, which of them this platform shows, and the page an intent
// names by its slug ("--intent open-settings cloud").
//
// Pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/system/platform_capability.h"

namespace kestrova {

enum class SettingsPage : std::uint8_t {
  General = 0,
  Appearance = 1,
  Screenshot = 2,
  Recording = 3,
  Devices = 4,
  Storage = 5,
  Shortcuts = 6,
  Cloud = 7,
  About = 8,
};

inline constexpr std::size_t kSettingsPageCount = 9;

// "general", "appearance", ..., "about".
[[nodiscard]] std::string_view settings_page_slug(SettingsPage page);

// Every page but Recording and Devices; those two only with screen recording.
[[nodiscard]] bool settings_page_offered(SettingsPage page, const std::function<bool(Capability)>& supports);

// The pages the navigation shows, in index order.
[[nodiscard]] std::vector<SettingsPage> visible_settings_pages();
[[nodiscard]] std::vector<SettingsPage> visible_settings_pages(
    const std::function<bool(Capability)>& supports);

// Whether `text` is the page's slug exactly (case-sensitive, whole text).
[[nodiscard]] bool settings_page_slug_matches(std::string_view text, SettingsPage page);

// The index of the first visible page whose slug is `text`.
[[nodiscard]] std::optional<std::size_t> settings_page_for_slug(std::string_view text);

}  // namespace kestrova
