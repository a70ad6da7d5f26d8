#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace kestrova {

// A frame as the video decoder hands it over: 4 bytes a pixel in blue, green, red, alpha order, rows packed.
struct DecodedVideoFrame {
  std::shared_ptr<const std::vector<std::uint8_t>> bgra;
  std::uint32_t width = 0, height = 0;
};

}  // namespace kestrova
