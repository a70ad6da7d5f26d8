/*
 * Loads the audio module's function table once and keeps the result, whether table or error, for
 * later calls.
 */
#include "platform/audio/audio_module.h"

#include "platform/process/shared_module.h"

namespace kestrova::platform {

std::expected<const AudioFunctions*, std::string> audio_functions() {
  static const auto loaded = module_table<AudioFunctions>("kestrova-audio.so", "kestrova_audio_functions");
  return loaded;
}

}  // namespace kestrova::platform
