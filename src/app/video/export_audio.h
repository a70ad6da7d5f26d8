#pragma once
// The one soundtrack of an MP4 export: every audible source of the edit (the recording's system sound and
// microphone, each music track, the key clicks) decoded, trimmed, speed-changed, placed on the output and
// summed by its volume, as interleaved 16-bit stereo at 48 kHz. Runs on the export job's thread; nothing
// here fails the export: a source that does not decode adds nothing.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "app/video/project/editor_state.h"

namespace kestrova {

// The decoding and arithmetic the mix needs, so the application reaches FFmpeg only through the media
// module (the defaults) and tests can count what is decoded.
struct AudioTools {
  std::function<std::optional<std::vector<std::int16_t>>(const std::filesystem::path&)> decode;
  std::function<std::vector<std::int16_t>(std::span<const std::int16_t>, double speed)> stretch;
  // The press sample n (1 .. 4) of a click sound type; none when there is no such file.
  std::function<std::optional<std::filesystem::path>(std::string_view type, int n)> click_sample;
};

// The mixed track, `timeline_length` seconds long (the output without the first-frame card), or none when
// no source contributes (the export then has no sound stream). `source_duration` is the state's, else the
// screen video's.
[[nodiscard]] std::optional<std::vector<std::int16_t>> mix_export_audio(const std::filesystem::path& project,
                                                                        const VideoEditorState& state,
                                                                        double source_duration,
                                                                        double timeline_length,
                                                                        const AudioTools& tools);

}  // namespace kestrova
