#pragma once
// The application's sound tools for the export mix: decoding and stretching through the media module
// (loaded at first use), the click samples from the application's resources. Any thread.

#include "app/video/export_audio.h"

namespace kestrova {

// When the media module does not load, decoding gives nothing (one line on standard error), so the
// export goes on without sound.
[[nodiscard]] AudioTools media_audio_tools();

}  // namespace kestrova
