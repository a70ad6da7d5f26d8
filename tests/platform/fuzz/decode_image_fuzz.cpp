// libFuzzer target: any bytes fed to the image decoders the way `decode_image_from_memory` hands them on.
// Besides the sanitizers' checks, a decoded image must hold exactly the bytes its size and depth call for,
// within the allocation budget.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/image/codec_module.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kestrova::platform::DecodedImage;
  auto image = kestrova::platform::decode_image_with_codecs(std::span(data, size));
  if (!image) return 0;
  const std::uint64_t channel = image->depth == DecodedImage::Depth::U8    ? 1
                                : image->depth == DecodedImage::Depth::U16 ? 2
                                                                           : 4;
  const std::uint64_t expected = std::uint64_t{image->width} * image->height * 4 * channel;
  if (image->data.size() != expected || expected > kestrova::platform::kImageDecodeBudget) std::abort();
  return 0;
}
