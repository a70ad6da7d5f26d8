#pragma once
// Every sound the pipeline handles (the recording's microphone and system tracks, imported music, the
// click samples, a video's own sound) is held as interleaved signed 16-bit stereo at 48,000 frames a
// second: sample index = frame × 2 + channel (0 left, 1 right). This file decodes a file into that form
// and does the arithmetic that puts a decoded track on the output timeline: its trimmed source range,
// its speed change (a time stretch that keeps the pitch) and its place on the output.
// Any thread; nothing shared. Sample indices given back are always even (whole frames).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace kestrova::platform {

inline constexpr std::uint32_t kPcmRate = 48'000;

// A track's row: output times, source length and trims in seconds, speed as a factor.
struct TrackTiming {
  double start_time = 0, end_time = 0;  // on the output timeline; end 0: no end
  double original_duration = 0;         // of the source
  double trim_start = 0, trim_end = 0;  // cut from the source's start and end
  double speed = 1;
};

// The whole first audio stream of `path` on a thread named "audio-decoder", waited for. None when the
// file does not exist (no thread is started), has no sound, does not decode, or decodes to nothing.
[[nodiscard]] std::optional<std::vector<std::int16_t>> spawn_audio_decoder(const std::filesystem::path& path);

// The trimmed part of a decoded track of `length` samples: (first sample, end sample), first ≤ end ≤ length.
[[nodiscard]] std::pair<std::size_t, std::size_t> clip_source_range(const TrackTiming& timing,
                                                                    std::size_t length);

// Where `available` samples of a track go on the output: (output start sample, sample count). An end
// time of 0 places everything available at the start time; an end before the start places nothing.
[[nodiscard]] std::pair<std::size_t, std::size_t> clip_placement(double start_time, double end_time,
                                                                 std::size_t available);

enum class StretchPath { Best, Scalar };

// `samples` played at `speed` (limited to 0.05 .. 20; not a number: 1) with the pitch kept: an
// overlap-add of blocks of up to 1024 frames, each placed where it best continues the one before. About
// length / speed samples. The vector path (AVX2, where the processor has it) gives the same bytes as the
// scalar one.
[[nodiscard]] std::vector<std::int16_t> time_stretch(std::span<const std::int16_t> samples, double speed,
                                                     StretchPath path = StretchPath::Best);

}  // namespace kestrova::platform
