#pragma once
// A sound decoded whole: interleaved 32-bit float samples at the file's own rate. A plain value; any thread.

#include <cstdint>
#include <vector>

namespace kestrova::platform {

struct DecodedAudio {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::vector<float> samples;  // interleaved, channels per frame
};

}  // namespace kestrova::platform
