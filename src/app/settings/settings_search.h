#pragma once
// Which registry rows show and which match a search. A page lists its visible rows; the search lists
// every visible row that matches, grouped by page in the order of `visible_settings_pages`.
//
// Pure functions; any thread.

#include <cstdint>
#include <string_view>

#include "app/config/settings_config.h"
#include "app/settings/settings_registry.h"

namespace kestrova {

// False when `capability` is one this platform lacks; otherwise `visible_when` of the settings (true
// when absent).
[[nodiscard]] bool setting_visible(SettingsPredicate visible_when, std::optional<Capability> capability,
                                   const SettingsConfig& settings);

// Every white-space separated piece of `query`, lower-cased, occurs in the lower-cased text "{title}
// {description} {section} {keywords}" (inside words too); a query without pieces matches every row.
// Full Unicode lower-casing and white space.
[[nodiscard]] bool setting_matches_query(const SettingDescriptor& descriptor, std::string_view query);

}  // namespace kestrova
