// The entry point of the audio module (see platform/audio/audio_module.h). It binds the FFmpeg decoder with
// the sound server's playback, so it sits here, above both.

#include "platform/audio/audio_module.h"
#include "platform/media/audio_file_decoder.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::AudioFunctions*
kestrova_audio_functions() {
  using namespace kestrova::platform;
  static constexpr AudioFunctions functions{&decode_audio_file, &open_audio_playback, &microphone_access};
  return &functions;
}
