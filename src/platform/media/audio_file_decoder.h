#pragma once
// Short sound files (MP3, WAV, ...) decoded whole into interleaved 32-bit float samples with FFmpeg.
// Any thread; nothing shared.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::platform {

struct DecodedAudio {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> samples;  // interleaved, channels per frame
};

// The first audio stream of the file. Errors are FFmpeg's texts with what failed.
[[nodiscard]] std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path);

}  // namespace kestrova::platform
