#pragma once
// stb_image compiled once, in stb_image_bridge.cpp, for BMP and Radiance HDR only.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

namespace kestrova::platform {

struct StbInfo {
  int width = 0, height = 0, channels = 0;
};
struct StbPixels {
  int width = 0, height = 0;
  std::unique_ptr<void, void (*)(void*)> pixels{nullptr, std::free};  // RGBA, 8-bit or float (HDR)
};

[[nodiscard]] std::optional<StbInfo> stb_bridge_info(const std::uint8_t* data, int size);
[[nodiscard]] std::optional<StbPixels> stb_bridge_decode(const std::uint8_t* data, int size, bool hdr);

}  // namespace kestrova::platform
