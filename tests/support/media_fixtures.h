#pragma once
// Video and sound files made by ffmpeg from its test sources, once per test program, and what ffmpeg
// itself decodes from them: the reference every decoder test compares with.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::test {

// Runs ffmpeg with `args` after "-v error -y"; false (with its error text in `error`) when it fails or
// outlasts `limit`.
bool run_ffmpeg(const std::vector<std::string>& args, std::string* error = nullptr,
                std::chrono::seconds limit = std::chrono::seconds(30));

// The folder of this program's fixture files (made on first use, removed at exit).
const std::filesystem::path& media_fixture_dir();

// 640×360, 30 fps, 4 s, H.264 with a key frame every 60 frames and B-frames, its time painted to the
// hundredth; `with_sound` adds a 440 Hz AAC track.
const std::filesystem::path& gop_video(bool with_sound = false);

// Frame `index` of `video` as ffmpeg converts it to `pix_fmt` (raw, planes packed).
std::vector<std::uint8_t> ffmpeg_frame(const std::filesystem::path& video, int index,
                                       const std::string& pix_fmt = "bgra");

// The whole sound of `file` as ffmpeg converts it to 48 kHz interleaved signed 16-bit stereo.
std::vector<std::int16_t> ffmpeg_pcm(const std::filesystem::path& file);

// The largest difference of one byte between two equally long buffers (-1 when the lengths differ).
int max_byte_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

}  // namespace kestrova::test
