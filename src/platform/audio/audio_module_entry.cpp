// The entry point of the audio module (see audio_module.h).

#include "platform/audio/audio_module.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::AudioFunctions*
kestrova_audio_functions() {
  using namespace kestrova::platform;
  static constexpr AudioFunctions functions{&decode_audio_file, &open_audio_playback, &microphone_access};
  return &functions;
}
