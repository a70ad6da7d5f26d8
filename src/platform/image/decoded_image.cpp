#include "platform/image/image_codecs.h"

#include <algorithm>

namespace kestrova::platform {

std::vector<std::uint8_t> DecodedImage::to_rgba8() const {
  const std::size_t n = std::size_t{width} * height * 4;
  std::vector<std::uint8_t> out(n);
  switch (depth) {
    case Depth::U8:
      std::copy_n(data.begin(), std::min(n, data.size()), out.begin());
      break;
    case Depth::U16: {
      const auto* v = reinterpret_cast<const std::uint16_t*>(data.data());
      for (std::size_t i = 0; i < n; ++i)
        out[i] = static_cast<std::uint8_t>((std::uint32_t{v[i]} * 255 + 32767) / 65535);
      break;
    }
    case Depth::F32: {
      const auto* v = reinterpret_cast<const float*>(data.data());
      for (std::size_t i = 0; i < n; ++i) {
        float f = v[i] >= 0 ? std::min(v[i], 1.0f) : 0.0f;  // NaN gives 0
        out[i] = static_cast<std::uint8_t>(f * 255 + 0.5f);
      }
      break;
    }
  }
  return out;
}

}  // namespace kestrova::platform
