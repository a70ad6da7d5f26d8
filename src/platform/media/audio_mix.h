#pragma once
// Sums placed sound clips into one track: interleaved signed 16-bit stereo at 48 kHz, each clip scaled
// by its gain (limited to 0 .. 4) in 32-bit floats, the sum limited to the 16-bit range (clipped, never
// wrapped). Pure; any thread.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kestrova::platform {

struct PcmClip {
  std::span<const std::int16_t> samples;
  std::size_t offset = 0;  // output sample where the clip starts (even)
  double gain = 1;
};

inline constexpr double kMaxGain = 4;

// A track of `length` samples; what a clip holds past it is dropped.
[[nodiscard]] std::vector<std::int16_t> mix_pcm(std::span<const PcmClip> clips, std::size_t length);

}  // namespace kestrova::platform
