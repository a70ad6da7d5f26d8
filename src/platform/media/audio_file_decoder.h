#pragma once
// Sound files (MP3, WAV, AAC, the sound of a video, ...) decoded whole with FFmpeg: as interleaved 32-bit
// float samples at the file's own rate, or as the pipeline's one format, interleaved signed 16-bit stereo
// at 48 kHz. Any thread; nothing shared.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/decoded_audio.h"

namespace kestrova::platform {

// The first audio stream of the file. Errors are FFmpeg's texts with what failed.
[[nodiscard]] std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path);

// The first audio stream of the file converted to interleaved signed 16-bit stereo at 48,000 frames a
// second (left, right). A stream that decodes to nothing is an error too.
[[nodiscard]] std::expected<std::vector<std::int16_t>, std::string> decode_audio_pcm48(
    const std::filesystem::path& path);

}  // namespace kestrova::platform
