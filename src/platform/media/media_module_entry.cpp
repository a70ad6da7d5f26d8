// The entry point of the media module (see media_module.h).

#include "platform/media/media_module.h"

// Exports the media module's function table under an unmangled C name, which a lookup by string
// needs.
extern "C" __attribute__((visibility("default"))) const kestrova::platform::MediaFunctions*
kestrova_media_functions() {
  using namespace kestrova::platform;
  // Entries are positional, so their order must match the members of MediaFunctions.
  static constexpr MediaFunctions functions{
      &spawn_video_decoder, &open_video_decoder,    &spawn_audio_decoder,
      &start_video_encoder, &time_stretch,          &start_preview_audio,
      &start_gif_writer,    &open_video_decoder_as, &open_video_decoder_with};
  return &functions;
}
