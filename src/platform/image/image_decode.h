#pragma once
// Reads image files (every format Qt's image reader knows: PNG, JPEG, BMP, GIF, ...) into plain pixel
// buffers for recognition. Any thread; each call opens the file afresh.
//
// Only regular files are read (opened without blocking, so a FIFO or a device never stalls the caller),
// and at most `kMaxImageFileBytes` of them.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/bicubic_scale.h"

namespace kestrova::platform {

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// 8-bit grey, rows top to bottom with stride `width`, 0 black to 255 white.
struct GreyImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

// Premultiplied RGBA, four bytes a pixel, rows top to bottom with stride 4 × `width`.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

inline constexpr std::uint64_t kMaxImageFileBytes = 256ull << 20;

enum class ImageDecodeFailure {
  Unreadable,      // not an image we can decode, or no memory for it
  TooLarge,        // more pixels than the caller accepts
  NotRegularFile,  // a FIFO, device, socket or folder, or a file above `kMaxImageFileBytes`
};

// Raises Qt's process-wide limit on decoded image memory to 2 GiB, once; every image decoder in the
// process calls this before it reads (the setting is global).
void raise_image_allocation_limit();

// The stored frame size from the file's header, before any orientation tag is applied.
[[nodiscard]] std::expected<ImageSize, std::string> read_image_size(const std::string& path);

// The size a header states, from the file's first `kImageHeaderBytes` alone, so it is cheap enough for the
// UI thread (one bounded read of a regular file, opened without blocking), and whatever the size (a PNG's
// from its IHDR, which Qt's reader would not tell past a million rows). None when the file is no regular
// file or those bytes do not tell the size (a format whose size comes later, or no image at all).
inline constexpr std::size_t kImageHeaderBytes = 64 * 1024;
[[nodiscard]] std::optional<ImageSize> read_image_header_size(const std::string& path);

// Decodes the first frame to grey, refusing it before any pixel is converted when width × height exceeds
// `max_pixels`. Grey weighting is the image library's own.
[[nodiscard]] std::expected<GreyImage, ImageDecodeFailure> decode_grey_image(const std::string& path,
                                                                             std::uint64_t max_pixels);

// A part of a stored frame, in its pixels.
struct ImageRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The part of the stored frame to keep, worked out from its stored size (before any orientation tag).
using ImageClip = std::function<ImageRect(ImageSize stored)>;

// Decodes the first frame, clipped to `clip` when one is given, scales it smoothly to `width` × `height`
// (both at least 1, a size worked out on the stored frame) and applies its orientation tag, so a quarter
// turn swaps the two. A frame larger than the wanted size is decoded scaled down where the format allows
// (JPEG), and only the clipped part where the format allows. A clip that is empty or leaves the frame is
// an error. `enlarge` is the filter for a frame made larger. The error is a sentence for people.
[[nodiscard]] std::expected<RgbaImage, std::string> decode_rgba_image_scaled(
    const std::string& path, std::uint32_t width, std::uint32_t height, const ImageClip& clip = {},
    ScaleFilter enlarge = ScaleFilter::Bicubic);

}  // namespace kestrova::platform
