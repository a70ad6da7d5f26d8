/*
 * Fills a table of three callbacks for decoding, stretching and click sounds. Filling it loads
 * nothing: the media module is asked for inside decode and stretch, at each call.
 */
#include "app/system/media_audio_tools.h"

#include <fmt/format.h>

#include "app/system/keyboard_sound_preview.h"
#include "platform/media/media_module.h"

namespace kestrova {

AudioTools media_audio_tools() {
  AudioTools tools;
  tools.decode = [](const std::filesystem::path& path) -> std::optional<std::vector<std::int16_t>> {
    const auto media = platform::media_functions();
    if (!media) {
      fmt::print(stderr, "[media] cannot load the media module: {}\n", media.error());
      return std::nullopt;
    }
    return (*media)->spawn_audio_decoder(path);
  };
  tools.stretch = [](std::span<const std::int16_t> samples, double speed) {
    const auto media = platform::media_functions();
    // Without the module the samples come back copied and unstretched, so the caller gets sound of
    // the original length at whatever speed it asked for.
    if (!media) return std::vector<std::int16_t>(samples.begin(), samples.end());
    return (*media)->time_stretch(samples, speed, platform::StretchPath::Best);
  };
  tools.click_sample = [](std::string_view type, int n) { return keyboard_sound_sample(type, n); };
  return tools;
}

}  // namespace kestrova
