#include "platform/desktop/media_access.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <pulse/def.h>
#include <pulse/error.h>
#include <unistd.h>

#include "platform/audio/pulse_audio.h"

namespace kestrova::platform {

std::expected<MediaAccess, std::string> camera_access() {
  std::error_code error;
  bool refused = false;
  for (const auto& entry : std::filesystem::directory_iterator("/dev", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("video")) continue;
    if (::access(entry.path().c_str(), R_OK | W_OK) == 0) return MediaAccess::Granted;
    if (errno == EACCES || errno == EPERM) refused = true;
  }
  if (error) return std::unexpected(error.message());
  return refused ? MediaAccess::Denied : MediaAccess::Granted;
}

std::expected<MediaAccess, std::string> microphone_access() {
  auto sources = list_audio_sources();
  if (sources) return MediaAccess::Granted;
  if (sources.error() == pa_strerror(PA_ERR_ACCESS)) return MediaAccess::Denied;
  return std::unexpected(sources.error());
}

}  // namespace kestrova::platform
