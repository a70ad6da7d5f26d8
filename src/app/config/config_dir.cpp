/*
 * Reads the environment before asking for a home directory, so an override works even where no
 * home is found.
 */
#include "app/config/config_dir.h"

#include "platform/user/home_dir.h"

namespace kestrova {

std::filesystem::path config_dir() {
  if (const char* dir = std::getenv("KESTROVA_CONFIG_DIR"); dir && *dir) return std::filesystem::path(dir);
  std::filesystem::path home = platform::user_home_dir().value_or(std::filesystem::path("."));
  return home / ".config" / "kestrova";
}

}  // namespace kestrova
