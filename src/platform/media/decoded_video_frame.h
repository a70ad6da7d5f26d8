#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova::platform {

// A frame as the video decoder hands it over: 4 bytes a pixel in blue, green, red, alpha order (alpha 255),
// rows packed, so `bgra` holds width × 4 × height bytes. Shared read-only; the last holder returns the
// buffer to its decoder's spare buffers, from whatever thread it runs on.
struct DecodedVideoFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> bgra;
  std::uint32_t width = 0, height = 0;
};

}  // namespace kestrova::platform
