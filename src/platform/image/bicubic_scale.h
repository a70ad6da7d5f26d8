#pragma once
// Resampling of premultiplied RGBA pictures with libswscale, for a picture drawn larger or smaller than it
// is (a wallpaper picture covering its card, a picture enlarged for text recognition). Any thread; no
// state.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrova::platform {

enum class ScaleFilter {
  Bicubic,  // sharper, overshoots at hard edges
  Linear,   // each result between its neighbours: no ringing around text
};

// `src` is `width` × `height` pixels of 4 bytes, rows `stride` bytes apart. The result is `to_width` ×
// `to_height` rows without padding, each colour byte clamped to its alpha (bicubic overshoots at edges).
// None for an empty size or when libswscale refuses it.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> scale_rgba(const std::uint8_t* src,
                                                                  std::uint32_t width, std::uint32_t height,
                                                                  std::size_t stride, std::uint32_t to_width,
                                                                  std::uint32_t to_height,
                                                                  ScaleFilter filter);
[[nodiscard]] inline std::optional<std::vector<std::uint8_t>> scale_rgba_bicubic(
    const std::uint8_t* src, std::uint32_t width, std::uint32_t height, std::size_t stride,
    std::uint32_t to_width, std::uint32_t to_height) {
  return scale_rgba(src, width, height, stride, to_width, to_height, ScaleFilter::Bicubic);
}

}  // namespace kestrova::platform
