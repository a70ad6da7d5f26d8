/*
 * Decides from its two arguments alone whether the update check may run; a non-blank version
 * answers first, before the path matters.
 */
#include "app/system/update_rule.h"

namespace kestrova {

bool update_check_allowed(const std::optional<std::filesystem::path>& executable,
                          const std::optional<std::string>& dev_version) {
  if (dev_version && dev_version->find_first_not_of(" \t\r\n\f\v") != std::string::npos) return true;
  if (!executable) return false;
  for (const auto& component : *executable) {
    // Whole components are compared, so "target-old" does not match.
    if (component == "target") return false;
  }
  return true;
}

}  // namespace kestrova
