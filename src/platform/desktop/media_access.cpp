/*
 * Judges camera access by probing the video device nodes in /dev for read and write permission.
 */
#include "platform/desktop/media_access.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <unistd.h>

namespace kestrova::platform {

std::expected<MediaAccess, std::string> camera_access() {
  std::error_code error;
  bool refused = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video")) continue;
    // One usable node settles it, whatever the others said.
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return MediaAccess::Granted;
    // Only permission errors count as refusal; a node that vanished meanwhile, for example, does
    // not.
    if (errno == EACCES || errno == EPERM) refused = true;
  }
  if (error) return std::unexpected(error.message());
  return refused ? MediaAccess::Denied : MediaAccess::Granted;
}

}  // namespace kestrova::platform
