// The entry point of the sound module (see pulse_audio.h).

#include "platform/audio/pulse_audio.h"

extern "C" __attribute__((visibility("default"))) const kestrova::platform::PulseFunctions*
kestrova_pulse_functions() {
  using namespace kestrova::platform;
  static constexpr PulseFunctions functions{&list_pulse_audio_sources, &open_pulse_capture_stream};
  return &functions;
}
