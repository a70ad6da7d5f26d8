/*
 * Wraps stb_image's in-memory calls: one reads an image's size and channel count, the other
 * decodes it, and both turn stb's failure into nullopt.
 */
#include "platform/image/stb_image_bridge.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_BMP
#define STBI_ONLY_HDR
#define STBI_NO_STDIO
#define STBI_FAILURE_USERMSG
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace kestrova::platform {

std::optional<StbInfo> stb_bridge_info(const std::uint8_t* data, int size) {
  StbInfo info;
  if (!stbi_info_from_memory(data, size, &info.width, &info.height, &info.channels)) return std::nullopt;
  return info;
}

std::optional<StbPixels> stb_bridge_decode(const std::uint8_t* data, int size, bool hdr) {
  StbPixels out;
  int channels = 0;
  // The final 4 asks for RGBA whatever the file holds, so its own channel count is dropped; the
  // result does not record whether `hdr` chose floats or bytes.
  void* pixels =
      hdr ? static_cast<void*>(stbi_loadf_from_memory(data, size, &out.width, &out.height, &channels, 4))
          : static_cast<void*>(stbi_load_from_memory(data, size, &out.width, &out.height, &channels, 4));
  if (pixels == nullptr) return std::nullopt;
  // stb allocates with malloc by default, which matches the std::free deleter that reset keeps.
  out.pixels.reset(pixels);
  return out;
}

}  // namespace kestrova::platform
