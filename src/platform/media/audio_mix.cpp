/*
 * Adds the scaled clips into a float buffer and limits the result to 16 bits only at the end, so
 * 30000 + 10000 - 20000 gives 20000 instead of being clipped halfway.
 */
#include "platform/media/audio_mix.h"

#include <algorithm>
#include <cmath>

namespace kestrova::platform {

std::vector<std::int16_t> mix_pcm(std::span<const PcmClip> clips, std::size_t length) {
  std::vector<float> sum(length, 0.0f);
  for (const auto& clip : clips) {
    // A gain that is not a number counts as 0 and mutes the clip.
    const auto g =
        static_cast<float>(std::min(kMaxGain, std::max(0.0, std::isnan(clip.gain) ? 0.0 : clip.gain)));
    // The offset test must come before the subtraction below, which would wrap for a clip starting
    // past the end.
    if (g == 0 || clip.offset >= length) continue;
    const std::size_t count = std::min(clip.samples.size(), length - clip.offset);
    float* out = sum.data() + clip.offset;
    for (std::size_t k = 0; k < count; ++k) out[k] += static_cast<float>(clip.samples[k]) * g;
  }
  std::vector<std::int16_t> track(length);
  for (std::size_t i = 0; i < length; ++i)
    track[i] = static_cast<std::int16_t>(std::clamp(sum[i], -32768.0f, 32767.0f));
  return track;
}

}  // namespace kestrova::platform
