/*
 * Turns page values into slugs and back and decides which pages are shown. The navigation list and
 * the slug lookup go through the same visibility test, so the slug of a hidden page finds nothing.
 */
#include "app/settings/settings_pages.h"

#include <array>

#include "app/system/platform_capability.h"

namespace kestrova {

std::string_view settings_page_slug(SettingsPage page) {
  // Indexed by the enum value, so the order must follow SettingsPage.
  static constexpr std::array<std::string_view, kSettingsPageCount> kSlugs = {
      "general", "appearance", "screenshot", "recording", "devices",
      "storage", "shortcuts",  "cloud",      "about"};
  const auto index = static_cast<std::size_t>(page);
  return index < kSlugs.size() ? kSlugs[index] : std::string_view();
}

bool settings_page_offered(SettingsPage page, const std::function<bool(Capability)>& supports) {
  if (page != SettingsPage::Recording && page != SettingsPage::Devices) return true;
  return supports(Capability::Recording);
}

std::vector<SettingsPage> visible_settings_pages() {
  return visible_settings_pages(platform_supports);
}

std::vector<SettingsPage> visible_settings_pages(const std::function<bool(Capability)>& supports) {
  std::vector<SettingsPage> pages;
  for (std::size_t index = 0; index < kSettingsPageCount; ++index) {
    const auto page = static_cast<SettingsPage>(index);
    if (settings_page_offered(page, supports)) pages.push_back(page);
  }
  return pages;
}

bool settings_page_slug_matches(std::string_view text, SettingsPage page) {
  return text == settings_page_slug(page);
}

std::optional<std::size_t> settings_page_for_slug(std::string_view text) {
  // The result is the enum value, not the position in the shortened list: "cloud" gives 7 even
  // where Recording and Devices are hidden and it stands at position 5.
  for (SettingsPage page : visible_settings_pages()) {
    if (settings_page_slug_matches(text, page)) return static_cast<std::size_t>(page);
  }
  return std::nullopt;
}

}  // namespace kestrova
