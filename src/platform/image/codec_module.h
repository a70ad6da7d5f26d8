#pragma once
// The image codecs (libtiff, OpenEXR, libwebp, giflib, libjpeg, lcms2 and what they pull in) are mapped only
// once an image is decoded or encoded as JPEG: `decode_image_bytes` and `encode_jpeg` reach them through a
// module loaded at first use.

#include <expected>
#include <span>

#include "platform/image/image_codecs.h"

namespace kestrova::platform {

struct CodecFunctions {
  std::expected<DecodedImage, ImageDecodeError> (*decode_image_bytes)(std::span<const std::uint8_t> bytes,
                                                                      bool for_editor);
  std::expected<std::vector<std::uint8_t>, std::string> (*encode_jpeg)(const JpegEncodeInput& input);
};

// The module's own decoding (what `decode_image_bytes` forwards to).
[[nodiscard]] std::expected<DecodedImage, ImageDecodeError> decode_image_with_codecs(
    std::span<const std::uint8_t> bytes, bool for_editor = false);
// The module's own JPEG encoder (what `encode_jpeg` forwards to).
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_with_codecs(
    const JpegEncodeInput& input);

}  // namespace kestrova::platform
