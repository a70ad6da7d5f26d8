/*
 * Turns one packed RGBA picture into another size with a libswscale context made for that call
 * alone. Sizes are checked first, because libswscale takes them as int, then the picture is scaled
 * in one pass and the colours are held to their alpha. A refusal at any step gives no picture.
 */
#include "platform/image/bicubic_scale.h"

#include <algorithm>
#include <limits>
#include <memory>

extern "C" {
#include <libswscale/swscale.h>
}

namespace kestrova::platform {
namespace {

struct SwsDeleter {
  void operator()(SwsContext* s) const { sws_freeContext(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> scale_rgba(const std::uint8_t* src, std::uint32_t width,
                                                    std::uint32_t height, std::size_t stride,
                                                    std::uint32_t to_width, std::uint32_t to_height,
                                                    ScaleFilter filter) {
  // A quarter of the int range, so that the row size below, to_width × 4, still fits an int:
  // 536,870,911 × 4 = 2,147,483,644.
  constexpr std::uint32_t kMaxSide = std::numeric_limits<int>::max() / 4;
  if (src == nullptr || width == 0 || height == 0 || to_width == 0 || to_height == 0 || width > kMaxSide ||
      height > kMaxSide || to_width > kMaxSide || to_height > kMaxSide ||
      stride > static_cast<std::size_t>(std::numeric_limits<int>::max()))
    return std::nullopt;
  std::unique_ptr<SwsContext, SwsDeleter> context(
      sws_getContext(static_cast<int>(width), static_cast<int>(height), AV_PIX_FMT_RGBA,
                     static_cast<int>(to_width), static_cast<int>(to_height), AV_PIX_FMT_RGBA,
                     (filter == ScaleFilter::Linear ? SWS_BILINEAR : SWS_BICUBIC) | SWS_ACCURATE_RND, nullptr,
                     nullptr, nullptr));
  if (!context) return std::nullopt;
  std::vector<std::uint8_t> out(std::size_t{to_width} * to_height * 4);
  const std::uint8_t* planes[4] = {src, nullptr, nullptr, nullptr};
  const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
  std::uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
  const int dst_strides[4] = {static_cast<int>(to_width * 4), 0, 0, 0};
  // The return value is the number of rows written; anything but the full height counts as
  // failure.
  if (sws_scale(context.get(), planes, strides, 0, static_cast<int>(height), dst, dst_strides) !=
      static_cast<int>(to_height))
    return std::nullopt;
  // Premultiplied colour may not exceed its alpha: a red of 108 over alpha 100 becomes 100. Alpha
  // itself is left alone.
  for (std::size_t i = 0; i < out.size(); i += 4)
    for (int c = 0; c < 3; ++c) out[i + c] = std::min(out[i + c], out[i + 3]);
  return out;
}

}  // namespace kestrova::platform
