#pragma once
// Resampling of premultiplied RGBA pictures with libswscale's bicubic filter, for a picture drawn larger or
// smaller than it is (a wallpaper picture covering its card). Any thread; no state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::platform {

// `src` is `width` × `height` pixels of 4 bytes, rows `stride` bytes apart. The result is `to_width` ×
// `to_height` rows without padding, each colour byte clamped to its alpha (the filter overshoots at edges).
// None for an empty size or when libswscale refuses it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> scale_rgba_bicubic(
    const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::size_t stride,
    std::uint32_t to_width, std::uint32_t to_height);

}  // namespace kestrova::platform
