/*
 * Maps appearance text to a mode by exact, case-sensitive comparison, so "Light" yields System.
 */
#include "app/windows/settings/appearance_mode.h"

namespace kestrova {

AppearanceMode parse_appearance_mode(std::string_view text) {
  if (text == "light") return AppearanceMode::Light;
  if (text == "dark") return AppearanceMode::Dark;
  return AppearanceMode::System;
}

}  // namespace kestrova
