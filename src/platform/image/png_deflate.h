#pragma once
// One band of a PNG's filtered rows deflated as its part of the image's zlib stream (png_encoder.cpp
// joins the bands): raw deflate that starts from the bytes before the band as its dictionary and ends in
// a sync flush, or in the stream's end for the last band. Pure: any thread, several at once.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kestrova::platform {

// `FullColour`: RGB or RGBA rows, deflated by what their bytes are (png_deflate.cpp); `Narrow`: grey and
// palette rows, zlib's `level` as it is.
enum class PngBandKind { Narrow, FullColour };
enum class PngBandEnd { More, Last };

// `dictionary`: the filtered bytes before the band (its last 32 KiB count). Errors: "Not enough memory to
// encode the image", "The image data could not be compressed".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> deflate_png_band(
    int level, PngBandKind kind, std::span<const std::uint8_t> dictionary,
    std::span<const std::uint8_t> bytes, PngBandEnd band_end);

}  // namespace kestrova::platform
