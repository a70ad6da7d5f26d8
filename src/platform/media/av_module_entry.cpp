// The entry point of the media module (see av_module.h).

#include "platform/media/av_module.h"

// C linkage keeps the name unmangled, so it matches the string `av_functions` looks up; default
// visibility exports it even from a build that hides symbols.
extern "C" __attribute__((visibility("default"))) const kestrova::platform::AvFunctions*
kestrova_av_functions() {
  using namespace kestrova::platform;
  // Initialised by position, so the order must follow the fields of `AvFunctions`.
  static constexpr AvFunctions functions{&open_ffmpeg_h264_file_writer, &open_ffmpeg_aac_file_writer,
                                         &create_ffmpeg_camera_frame_converter,
                                         &remux_media_file_with_ffmpeg};
  return &functions;
}
