// Apart from the camera's check: asking the sound server links PulseAudio, which the application maps only
// through the audio module.

#include <pulse/def.h>
#include <pulse/error.h>

#include "platform/audio/pulse_audio.h"
#include "platform/desktop/media_access.h"

namespace kestrova::platform {

std::expected<MediaAccess, std::string> microphone_access() {
  auto sources = list_audio_sources();
  if (sources) return MediaAccess::Granted;
  if (sources.error() == pa_strerror(PA_ERR_ACCESS)) return MediaAccess::Denied;
  return std::unexpected(sources.error());
}

}  // namespace kestrova::platform
