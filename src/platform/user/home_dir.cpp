/*
 * Finds the user's base folders from the environment first, with the password database behind
 * HOME.
 */
#include "platform/user/home_dir.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace kestrova::platform {

std::optional<std::filesystem::path> user_home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to suggest; 16384 bytes serve then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry also returns 0, with found left null, so both are tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> xdg_base_dir(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  // A relative value is ignored, as if unset.
  if (value && *value == '/') return std::filesystem::path(value);
  if (auto home = user_home_dir()) return *home / fallback;
  return std::nullopt;
}

}  // namespace kestrova::platform
