/*
 * Converts between an intent's code and its text id through one table, where an id's position is
 * its code, so both directions agree.
 */
#include "app/system/tray_intent.h"

namespace kestrova {

std::string_view tray_intent_id(TrayIntent intent) {
  auto code = static_cast<std::size_t>(intent);
  return code < kTrayIntentCount ? kTrayIntentIds[code] : std::string_view();
}

std::optional<TrayIntent> tray_intent_from_id(std::string_view id) {
  for (std::size_t code = 0; code < kTrayIntentCount; ++code) {
    if (kTrayIntentIds[code] == id) return static_cast<TrayIntent>(code);
  }
  return std::nullopt;
}

}  // namespace kestrova
